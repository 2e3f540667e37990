/*
 * Checks how SaveRestoreWindow and the per-component calls carry window state between fake
 * components and the settings store, with mode 0 saving and mode 1 restoring. Buttons keep their
 * tag under a name.标记 key, edit boxes their text and check boxes 真 or 假. List, combo, colour and
 * radio components use their own keys, and window geometry goes to a section ending in .尺寸.
 * MainWindow builds a tree of fourteen saved components plus some that are never saved, and the
 * fixture opens the store on a fake file system with a pump that counts handled events.
 */
#include <gtest/gtest.h>

#include <memory>

#include "settings/settings_store.h"
#include "settings_test_support.h"

namespace qp {
namespace {

using test::FakeComponent;
using test::FakeFileSystem;
using test::HandlerPump;
using test::T;
using Kind = ComponentKind;

constexpr const char* kPath = "/app/settings.ini";

// The main window's fourteen saved components, some inside a group box, and some that are never
// saved.
struct MainWindow {
  FakeComponent window{"主窗口", Kind::kWindow};
  FakeComponent group{"分组框1", Kind::kOther};
  // Owns every added component in insertion order; the tests compare saved and restored windows by
  // index in this list.
  std::vector<std::unique_ptr<FakeComponent>> all;

  FakeComponent& Add(const char* name, Kind kind, FakeComponent* parent = nullptr) {
    all.push_back(std::make_unique<FakeComponent>(name, kind));
    (parent != nullptr ? parent : &window)->children.push_back(all.back().get());
    return *all.back();
  }
  FakeComponent& Get(const char* name) {
    for (auto& c : all) {
      if (c->name == T(name)) return *c;
    }
    // When no component matches the name, the window itself is returned.
    return window;
  }

  MainWindow() {
    window.children.push_back(&group);
    // Five buttons, five edit boxes and four check boxes make up the fourteen saved entries; the
    // check boxes sit inside the group box, so the walk must descend into it.
    for (const char* name : {"按钮复制全部", "按钮输入网站列表", "按钮开始监控", "按钮输入网页内容",
                             "按钮弹出状态列表"}) {
      Add(name, Kind::kButton);
    }
    for (const char* name :
         {"编辑框间隔秒", "编辑框线程数", "编辑框超时秒", "编辑框网页内容", "编辑框状态码"}) {
      Add(name, Kind::kEditBox);
    }
    for (const char* name :
         {"选择框取反网页内容", "选择框按网页内容", "选择框取反状态码", "选择框按状态码"}) {
      Add(name, Kind::kCheckBox, &group);
    }
    Add("标签1", Kind::kOther).text = "label";
    Add("超级列表框", Kind::kOther).items = {"row"};
    Add("图片框3", Kind::kOther);
    // An edit box with an empty name is passed over by the walk, so it is not among the fourteen.
    Add("", Kind::kEditBox);
    Get("编辑框超时秒").text = "10";
    Get("编辑框线程数").text = "5";
    Get("编辑框间隔秒").text = "100";
    Get("编辑框状态码").text = "200|301|100|302";
    Get("按钮开始监控").tag = "start";
    Get("选择框按状态码").checked = true;
  }
};

class WindowStateTest : public ::testing::Test {
 protected:
  WindowStateTest() : store_(StoreServices{&fs_, nullptr, &pump_, nullptr}) {
    store_.OpenStore(kPath);
  }
  FakeFileSystem fs_;
  HandlerPump pump_;
  SettingsStore store_;
};

TEST_F(WindowStateTest, MainWindowSavesFourteenEntriesAndRestoresThem) {
  MainWindow saved;
  saved.Get("编辑框网页内容").text = T("第一\r\n第二");
  saved.Get("按钮输入网站列表").tag = "http://a.cn\r\nhttp://b.cn";
  store_.SaveRestoreWindow(saved.window, 0, T("主界面"));

  std::vector<std::string> keys;
  EXPECT_EQ(store_.ListKeys(&keys), 14);
  EXPECT_EQ(store_.ReadValue(T("主界面"), T("编辑框超时秒"), ""), "10");
  EXPECT_EQ(store_.ReadValue(T("主界面"), T("选择框按状态码"), ""), T("真"));
  EXPECT_EQ(store_.ReadValue(T("主界面"), T("按钮输入网站列表.标记"), ""),
            T("http://a.cn┊*┊http://b.cn"));
  // A button with an empty tag still writes its key, with an empty value.
  EXPECT_EQ(store_.ReadValue(T("主界面"), T("按钮复制全部.标记"), "<none>"), "");
  EXPECT_GE(pump_.calls, 18);  // events handled before each component at least

  MainWindow restored;
  // Every saved kind is changed first, so each check shows exactly which field a restore brought
  // back.
  for (auto& c : restored.all) {
    if (c->kind != Kind::kOther) {
      c->text = "changed";
      c->tag = "changed";
      c->checked = !c->checked;
    }
  }
  store_.SaveRestoreWindow(restored.window, 1, T("主界面"));
  for (size_t i = 0; i < saved.all.size(); ++i) {
    const FakeComponent& want = *saved.all[i];
    const FakeComponent& got = *restored.all[i];
    if (want.kind == Kind::kOther || want.name.empty()) continue;
    // Buttons get back only their tag, edit boxes only their text and check boxes only their
    // checked state; every other field keeps "changed" or its flipped value.
    EXPECT_EQ(got.tag, want.kind == Kind::kButton ? want.tag : "changed") << test::Utf8(want.name);
    EXPECT_EQ(got.text, want.kind == Kind::kEditBox ? want.text : "changed")
        << test::Utf8(want.name);
    EXPECT_EQ(got.checked, want.kind == Kind::kCheckBox ? want.checked : !want.checked)
        << test::Utf8(want.name);
  }
  // Components that are never saved stay untouched, unnamed ones too.
  EXPECT_EQ(restored.Get("标签1").text, "label");
  EXPECT_EQ(restored.all.back()->text, "changed");
}

TEST_F(WindowStateTest, RestoringWithoutStoredKeysKeepsPresentValuesAndEmptyStaysEmpty) {
  MainWindow window;
  window.Get("编辑框网页内容").text = "";  // saved empty
  store_.SetSection(T("主界面"));
  // Stores only this one key, with an empty value.
  store_.SaveEditBox(window.Get("编辑框网页内容"));

  MainWindow fresh;
  fresh.Get("编辑框网页内容").text = T("默认内容");
  fresh.Get("按钮开始监控").tag = "present";
  store_.SaveRestoreWindow(fresh.window, 1, T("主界面"));
  // A stored empty value replaces the present text.
  EXPECT_EQ(fresh.Get("编辑框网页内容").text, "");  // empty, not the default
  EXPECT_EQ(fresh.Get("编辑框超时秒").text, "10");  // nothing stored: unchanged
  EXPECT_EQ(fresh.Get("按钮开始监控").tag, "present");
  EXPECT_TRUE(fresh.Get("选择框按状态码").checked);
  // The restore wrote nothing.
  EXPECT_EQ(store_.ContentText(), T("[主界面]\r\n编辑框网页内容="));
}

TEST_F(WindowStateTest, TagsAndSkipNames) {
  FakeComponent window("窗口", Kind::kWindow);
  FakeComponent noSave("编辑框甲", Kind::kEditBox);
  // Only a tag equal to 禁止保存 keeps an edit box out of the store.
  noSave.tag = T("禁止保存");
  FakeComponent almost("编辑框乙", Kind::kEditBox);
  almost.tag = T("禁止保存了");  // only containing it does not count
  FakeComponent bytesEdit("编辑框丙", Kind::kEditBox);
  // 字节集方式 sends the value to a side file named section-name.ibn, so the multi-line text keeps its
  // CR LF there.
  bytesEdit.tag = T("字节集方式");
  bytesEdit.text = T("多行\r\n内容");
  FakeComponent bytesButton("按钮丁", Kind::kButton);
  bytesButton.tag = T("字节集方式");
  FakeComponent skipped("编辑框戊", Kind::kEditBox);
  FakeComponent wrongKind("编辑框己", Kind::kOther);  // named like an edit box, is not one
  for (FakeComponent* c : {&noSave, &almost, &bytesEdit, &bytesButton, &skipped, &wrongKind}) {
    c->text = c->text.empty() ? "v" : c->text;
    window.children.push_back(c);
  }
  // The skip list keeps 编辑框戊 out, and a kOther component is never saved, whatever its name.
  store_.SaveRestoreWindow(window, 0, "s", nullptr, {T("编辑框戊")});

  EXPECT_EQ(store_.ContentText(), T("[s]\r\n编辑框乙=v"));
  EXPECT_EQ(fs_.files[T("/app/inibin/s-编辑框丙.ibn")], T("多行\r\n内容"));
  // The button's tag is its value, so "字节集方式" itself goes to a side file.
  EXPECT_EQ(fs_.files[T("/app/inibin/s-按钮丁.标记.ibn")], T("字节集方式"));

  bytesEdit.text = "other";
  // The restore reads the side file back and overwrites the edit box's present text.
  store_.SaveRestoreWindow(window, 1, "s");
  EXPECT_EQ(bytesEdit.text, T("多行\r\n内容"));
}

TEST_F(WindowStateTest, ListsCombosColoursAndRadios) {
  FakeComponent window("窗口", Kind::kWindow);
  FakeComponent list("列表框1", Kind::kListBox);
  list.items = {"a", T("乙"), "", "d"};
  list.selected = {0, 3};
  FakeComponent empty("列表框2", Kind::kListBox);
  empty.items = {"x", "y"};
  FakeComponent check("选择列表框1", Kind::kCheckListBox);
  check.items = {"p", "q", "r"};
  check.current = 2;
  check.ticked = {0, 2};
  FakeComponent combo("组合框1", Kind::kComboBox);
  combo.items = {"one", "two"};
  combo.current = 1;
  combo.text = "typed";
  FakeComponent colour("颜色选择器1", Kind::kColourPicker);
  colour.colour = 0x123456;
  FakeComponent radio("单选框1", Kind::kRadioButton);
  radio.checked = true;
  window.children = {&list, &empty, &check, &combo, &colour, &radio};
  // The two trailing flags make the save include the combo box's items and typed text as well as
  // its index.
  store_.SaveRestoreWindow(window, 0, "w", nullptr, {}, true, true);
  // A selection is stored as its indexes joined by commas; an empty selection is stored as an
  // empty value.
  EXPECT_EQ(store_.ReadValue("w", T("列表框1.选中"), ""), "0,3");
  EXPECT_EQ(store_.ReadValue("w", T("列表框2.选中"), "<none>"), "");
  EXPECT_EQ(store_.ReadValue("w", T("选择列表框1.打勾"), ""), "0,2");
  EXPECT_EQ(store_.ReadValue("w", T("组合框1"), ""), "1");

  FakeComponent list2("列表框1", Kind::kListBox);
  FakeComponent empty2("列表框2", Kind::kListBox);
  FakeComponent check2("选择列表框1", Kind::kCheckListBox);
  FakeComponent combo2("组合框1", Kind::kComboBox);
  FakeComponent colour2("颜色选择器1", Kind::kColourPicker);
  FakeComponent radio2("单选框1", Kind::kRadioButton);
  std::vector<WindowComponent*> only = {&list2, &empty2, &check2, &combo2, &colour2, &radio2};
  // The walk takes the given components instead of the window's; without the combo flags the combo
  // box gets its selection back only.
  store_.SaveRestoreWindow(window, 1, "w", &only);
  // The fresh lists start with no items, so these checks show that list items are stored and
  // restored as well.
  EXPECT_EQ(list2.items, list.items);
  EXPECT_EQ(list2.selected, list.selected);
  EXPECT_EQ(empty2.items, empty.items);
  EXPECT_TRUE(empty2.selected.empty());  // saved with no selection, restored with none
  EXPECT_EQ(check2.items, check.items);
  EXPECT_EQ(check2.current, 2);
  EXPECT_EQ(check2.ticked, check.ticked);
  EXPECT_EQ(combo2.current, 1);
  // Without the combo flags the items and text are not restored, only the current index.
  EXPECT_TRUE(combo2.items.empty());
  EXPECT_EQ(combo2.text, "");
  EXPECT_EQ(colour2.colour, 0x123456);
  EXPECT_TRUE(radio2.checked);

  store_.SaveRestoreWindow(window, 1, "w", &only, {}, true, true);
  EXPECT_EQ(combo2.items, combo.items);
  EXPECT_EQ(combo2.text, "typed");
}

TEST_F(WindowStateTest, MenuItemAndWindowGeometry) {
  FakeComponent item("", Kind::kMenuItem);
  item.text = T("置顶");
  item.checked = true;
  store_.SetSection("m");
  store_.SaveMenuItem(item);
  item.checked = false;
  // Menu items are saved and restored in the current section, here m.
  store_.RestoreMenuItem(item);
  EXPECT_TRUE(item.checked);

  FakeComponent window("窗口", Kind::kWindow);
  window.geometry = {1, 10, 20, 640, 480};
  // Without a section name the geometry goes to 主界面.尺寸; state 1 saves all four bounds.
  store_.SaveWindowGeometry(window);
  EXPECT_EQ(store_.ReadValue(T("主界面.尺寸"), T("宽度"), ""), "640");
  window.geometry = {1, 0, 0, 1, 1};
  store_.RestoreWindowGeometry(window);
  // Geometry fields are state, left, top, width and height, in that order.
  EXPECT_EQ(window.geometry.width, 640);
  EXPECT_EQ(window.geometry.top, 20);

  window.geometry = {3, 1, 2, 3, 4};  // maximised: the bounds are not saved
  store_.SaveWindowGeometry(window, "x");
  EXPECT_EQ(store_.ReadValue(T("x.尺寸"), T("左边"), "<none>"), "<none>");
  window.geometry = {1, 7, 7, 7, 7};
  store_.RestoreWindowGeometry(window, "x");
  EXPECT_EQ(window.geometry.state, 3);
  // A restore from a maximised save sets the state and keeps the present bounds.
  EXPECT_EQ(window.geometry.left, 7);
}

// The site list lives in the start-list button's tag: 10,000 addresses, one CR LF each, go through
// one line of a real settings file and come back whole.
TEST(ButtonTagSiteListTest, TenThousandAddressesThroughTheButtonTag) {
  test::TempFolder folder;
  std::string sites;
  // Ten thousand lines joined by CR LF, with none after the last one.
  for (int i = 0; i < 10000; ++i) {
    if (i != 0) sites += "\r\n";
    sites += "http://site" + std::to_string(i) + ".example.cn/" + T("页面") +
             "?q=" + std::to_string(i * 7);
  }
  {
    // The first store goes out of scope before the second one opens the same file.
    SettingsStore store;
    ASSERT_TRUE(store.OpenStore(folder.File("s.ini")));
    FakeComponent window("窗口", Kind::kWindow);
    FakeComponent button("按钮输入网站列表", Kind::kButton);
    button.tag = sites;
    window.children = {&button};
    store.SaveRestoreWindow(window, 0, T("主界面"));
  }
  SettingsStore store;
  ASSERT_TRUE(store.OpenStore(folder.File("s.ini")));
  const std::string raw = store.ReadValue(T("主界面"), T("按钮输入网站列表.标记"), "");
  // The stored tag holds no CR LF, so the whole list fits on one line of the file.
  EXPECT_EQ(raw.find("\r\n"), std::string::npos);
  FakeComponent window("窗口", Kind::kWindow);
  FakeComponent button("按钮输入网站列表", Kind::kButton);
  window.children = {&button};
  store.SaveRestoreWindow(window, 1, T("主界面"));
  EXPECT_EQ(button.tag, sites);
}

}  // namespace
}  // namespace qp
