/*
 * Drives the main window through UiHarness and checks both what a user sees and what reaches the
 * engine. It covers control placement and captions, number-only boxes, and condition check boxes
 * that enable their controls. It also covers saving and restoring the [主界面] section of the
 * settings file, the text-entry dialog and status-code picker, copying and opening list rows, the
 * tray fallback, the header banner, and the history-backed detail pane, export and sorting. Most
 * tests build their own harness, so no state carries between them. Dialogs and popup menus are
 * answered from callbacks set up before the click that opens them, because that click returns only
 * after they close.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <set>

#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTreeWidget>
#include <QValidator>

#include "text/literal.h"
#include "text/status_codes.h"
#include "history/history_store.h"
#include "ui/header_strip.h"
#include "ui/history_export.h"
#include "ui/site_detail_pane.h"
#include "ui/status_code_picker.h"
#include "ui/tray_icon.h"
#include "ui_harness.h"

namespace qp::test {
namespace {

// One expected control: the object name the harness finds it by, its geometry relative to its
// parent, and the text ShownText must return for it.
struct Place {
  const char* name;
  QRect geometry;
  const char* text;  // caption or content; null when it has none to check
};

// Places are relative to the parent (the group box for the controls inside one).
const Place kPlaces[] = {
    {"图片框3", {0, 0, 1000, 90}, nullptr},
    {"分组框1", {16, 104, 400, 93}, "监控条件：条件为真表示网站正常，否则不正常"},
    {"选择框按状态码", {12, 24, 133, 24}, "条件：网页状态"},
    {"编辑框状态码", {148, 24, 185, 24}, "200|301|100|302"},
    {"按钮弹出状态列表", {310, 26, 20, 20}, "▼"},
    {"选择框取反状态码", {343, 24, 56, 24}, "取反"},
    {"选择框按网页内容", {12, 56, 133, 24}, "条件：网页内容"},
    {"编辑框网页内容", {148, 56, 185, 24}, "网页代码中出现的内容"},
    {"按钮输入网页内容", {310, 58, 20, 20}, ".."},
    {"选择框取反网页内容", {343, 56, 56, 24}, "取反"},
    {"分组框2", {440, 104, 400, 93}, "监控操作"},
    {"标签1", {10, 24, 64, 20}, "超时秒："},
    {"编辑框超时秒", {74, 24, 48, 20}, "10"},
    {"标签2", {146, 24, 64, 20}, "线程数："},
    {"编辑框线程数", {210, 24, 48, 20}, "5"},
    {"标签3", {274, 24, 64, 20}, "刷新秒："},
    {"编辑框间隔秒", {338, 24, 48, 20}, "100"},
    {"按钮输入网站列表", {10, 52, 168, 32}, "输入网站列表.."},
    {"按钮开始监控", {186, 52, 200, 32}, "开始监控"},
    {"超级列表框", {16, 211, 824, 309}, nullptr},
    {"超级列表框2", {16, 528, 824, 184}, nullptr},
    {"按钮复制全部", {174, 529, 83, 20}, "复制全部"},
};

// Returns the visible text for the four widget kinds that carry one: button caption (check boxes
// included), line-edit content, label text and group-box title. Any other widget, such as the
// picture box or the lists, yields an empty string, which is why their Place text is null.
QString ShownText(QWidget* w) {
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
  return {};
}

// Points the harness at a file name inside an empty temporary directory, so every value shown
// comes from the defaults rather than a saved file.
TEST(MainWindowTest, FirstStartShowsTheFormWithTheContentControlsDisabled) {
  QTemporaryDir dir;
  UiHarness ui((dir.path() + "/first.ini").toStdString());
  MainWindow& w = ui.Window();
  EXPECT_EQ(w.windowTitle(), Q("Qilvan·Pelorin v1.0.1.0"));
  for (const Place& place : kPlaces) {
    // The trace names the control in any failure message, since all checks share one loop.
    SCOPED_TRACE(place.name);
    auto* control = ui.Get<QWidget>(place.name);
    // ASSERT rather than EXPECT, because the next lines dereference the control.
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->geometry(), place.geometry);
    if (place.text) {
      EXPECT_EQ(ShownText(control), Q(place.text));
    }
  }
  // By default only the status-code condition is on; its negation box and both content boxes start
  // unchecked.
  EXPECT_TRUE(ui.Get<QCheckBox>("选择框按状态码")->isChecked());
  for (const char* off : {"选择框取反状态码", "选择框按网页内容", "选择框取反网页内容"}) {
    EXPECT_FALSE(ui.Get<QCheckBox>(off)->isChecked()) << off;
  }
  // Each condition box enables or disables its three controls to match its own check state, so the
  // content box, its button and its negation box start disabled.
  for (const char* on : {"编辑框状态码", "按钮弹出状态列表", "选择框取反状态码"}) {
    EXPECT_TRUE(ui.Get<QWidget>(on)->isEnabled()) << on;
  }
  for (const char* off : {"编辑框网页内容", "按钮输入网页内容", "选择框取反网页内容"}) {
    EXPECT_FALSE(ui.Get<QWidget>(off)->isEnabled()) << off;
  }
  // The site list lives in the button's tag, and the engine reads the same values.
  EXPECT_EQ(w.SiteList(), MonitorSettings::DefaultText(TextSetting::kSiteList));
  // The engine's budget of 5 matches the "5" that kPlaces expects in 编辑框线程数, showing the engine
  // reads the box's value rather than a separate copy.
  EXPECT_EQ(ui.Engine().Settings().Text(TextSetting::kSiteList), w.SiteList());
  EXPECT_EQ(ui.Engine().Settings().ThreadBudget(), 5);

  auto* list = ui.Get<QTreeView>("超级列表框");
  // The four widths add to 800, inside the list's width of 824.
  const int widths[] = {250, 350, 100, 100};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(list->columnWidth(c), widths[c]);
  const char* titles[] = {"全部网站", "状态码", "找到位置", "响应时间"};
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal).toString(), Q(titles[c]));
  }
  EXPECT_EQ(ui.Get<QTreeView>("超级列表框2")->model()->headerData(0, Qt::Horizontal).toString(),
            Q("不正常网站"));
}

// The timeout and thread boxes accept signed whole numbers and the empty text. The interval box
// also takes one decimal point, so "-2.5" passes there while "1.5" fails in the timeout box.
// Full-width digits and a second point are refused.
TEST(MainWindowTest, NumberBoxesTakeOnlyNumberText) {
  UiHarness ui;
  struct Case {
    const char* box;
    const char* typed;
    bool accepted;
  } cases[] = {
      {"编辑框超时秒", "-12", true},  {"编辑框超时秒", "1.5", false},
      {"编辑框超时秒", "1a", false},  {"编辑框线程数", "+30", true},
      {"编辑框线程数", "", true},     {"编辑框间隔秒", "-2.5", true},
      {"编辑框间隔秒", "1.2.3", false}, {"编辑框间隔秒", "１０", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.box) + " " + c.typed);
    // The validator is read back from the box itself, so these cases exercise the same object that
    // filters typing.
    const QValidator* validator = ui.Get<QLineEdit>(c.box)->validator();
    ASSERT_NE(validator, nullptr);
    QString text = Q(c.typed);
    int pos = 0;
    // Only Acceptable counts as accepted; Intermediate and Invalid both count as a refusal here.
    EXPECT_EQ(validator->validate(text, pos) == QValidator::Acceptable, c.accepted);
  }
  // The status-code box takes free text such as "200|301", so it carries no validator.
  EXPECT_EQ(ui.Get<QLineEdit>("编辑框状态码")->validator(), nullptr);
  // Typed text reaches the engine at once: the run loop reads it at its next use.
  QLineEdit* threads = ui.Get<QLineEdit>("编辑框线程数");
  threads->clear();
  // keyClicks types one character at a time through the validator, so the trailing 'x' is dropped
  // and "12" is left. The engine sees 12 without any explicit commit.
  QTest::keyClicks(threads, "12x");
  EXPECT_EQ(threads->text(), Q("12"));
  EXPECT_EQ(ui.Engine().Settings().ThreadBudget(), 12);
}

// Unlike the first test, this switches the conditions by real mouse clicks, so the click handling
// is exercised as well as the enabling.
TEST(MainWindowTest, ClickingAConditionBoxSwitchesItsThreeControls) {
  UiHarness ui;
  // The window is shown so that the simulated mouse clicks go to visible widgets.
  ui.Window().show();
  QCheckBox* byContent = ui.Get<QCheckBox>("选择框按网页内容");
  // The click lands near the left edge at mid-height, inside the check box's own area.
  QTest::mouseClick(byContent, Qt::LeftButton, {}, QPoint(5, byContent->height() / 2));
  EXPECT_TRUE(ui.Get<QWidget>("编辑框网页内容")->isEnabled());
  EXPECT_TRUE(ui.Engine().Settings().Checked(CheckSetting::kByContent));
  QCheckBox* byStatus = ui.Get<QCheckBox>("选择框按状态码");
  QTest::mouseClick(byStatus, Qt::LeftButton, {}, QPoint(5, byStatus->height() / 2));
  for (const char* off : {"编辑框状态码", "按钮弹出状态列表", "选择框取反状态码"}) {
    EXPECT_FALSE(ui.Get<QWidget>(off)->isEnabled()) << off;
  }
  // Unchecking the status condition reaches the engine at once, just as checking the content
  // condition did.
  EXPECT_FALSE(ui.Engine().Settings().Checked(CheckSetting::kByStatus));
}

// Keys of section [主界面] in the file, each with its value.
std::map<std::string, std::string> MainSection(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  // The file is read as raw bytes and keys are compared as bytes produced by FromQt, so a key
  // matches only in the encoding the window writes.
  const std::string content = file.readAll().toStdString();
  std::map<std::string, std::string> entries;
  std::string header = "[";
  header += FromQt(Q("主界面"));
  header += ']';
  // Takes the first occurrence of the header bytes anywhere in the file, then scans the lines that
  // follow it.
  size_t at = content.find(header);
  if (at == std::string::npos) return entries;
  at += header.size();
  while (at < content.size()) {
    // Each entry must be introduced by CRLF; a bare LF or any other byte ends the scan. For
    // "[主界面]\r\nA=1\r\nB=2", this step finds "\r\n", line "A=1" runs to the next CRLF, the
    // position moves onto that CRLF, "B=2" runs to the end of the file, and the loop stops.
    if (content.compare(at, 2, "\r\n") != 0) break;
    at += 2;
    // A following section header ends this section.
    if (at < content.size() && content[at] == '[') break;
    size_t end = content.find("\r\n", at);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(at, end - at);
    const size_t eq = line.find('=');
    // Lines without '=' are skipped, and a repeated key keeps its last value.
    if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
    at = end;
  }
  return entries;
}

// One harness edits three kinds of value and closes; the file's section is then checked, and a
// second harness over the same file must restore all three.
TEST(MainWindowTest, ClosingSavesTheFourteenEntriesAndTheyComeBack) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/Qilvan.ini";
  {
    UiHarness ui(path.toStdString());
    ui.Window().show();
    ui.Get<QLineEdit>("编辑框超时秒")->setText("25");
    ui.Get<QCheckBox>("选择框按状态码")->setChecked(false);
    // The site list goes in with CRLF line breaks, and SiteList later returns it in the same form.
    ui.Window().SetSiteList(FromQt(Q("http://a.example/\r\nhttp://b.example/")));
    ui.Window().close();
  }
  const auto entries = MainSection(path);
  const char* keys[] = {"按钮复制全部.标记", "按钮输入网站列表.标记", "按钮开始监控.标记",
                        "按钮输入网页内容.标记", "按钮弹出状态列表.标记", "编辑框间隔秒",
                        "编辑框线程数", "编辑框超时秒", "编辑框网页内容", "编辑框状态码",
                        "选择框取反网页内容", "选择框按网页内容", "选择框取反状态码",
                        "选择框按状态码"};
  // Fourteen keys: five button tags ending in .标记, five edit boxes and four check boxes, with
  // nothing else in the section.
  EXPECT_EQ(entries.size(), 14u);
  for (const char* key : keys) EXPECT_EQ(entries.count(FromQt(Q(key))), 1u) << key;
  EXPECT_EQ(entries.at(FromQt(Q("编辑框超时秒"))), "25");
  // An unchecked box is saved as the text 假, not as a number.
  EXPECT_EQ(entries.at(FromQt(Q("选择框按状态码"))), FromQt(Q("假")));
  // The saved tag keeps the list on one line, with the separator shown here standing where the
  // CRLF was, so MainSection reads it as a single value.
  EXPECT_EQ(entries.at(FromQt(Q("按钮输入网站列表.标记"))),
            FromQt(Q("http://a.example/┊*┊http://b.example/")));

  // A restored unchecked status box disables its three controls as soon as the window is shown.
  UiHarness again(path.toStdString());
  again.Window().show();
  EXPECT_EQ(again.Get<QLineEdit>("编辑框超时秒")->text(), Q("25"));
  EXPECT_FALSE(again.Get<QCheckBox>("选择框按状态码")->isChecked());
  for (const char* off : {"编辑框状态码", "按钮弹出状态列表", "选择框取反状态码"}) {
    EXPECT_FALSE(again.Get<QWidget>(off)->isEnabled()) << off;
  }
  EXPECT_EQ(again.Window().SiteList(), FromQt(Q("http://a.example/\r\nhttp://b.example/")));
  // The restored timeout box feeds the engine too, not just the widget.
  EXPECT_EQ(again.Engine().Settings().TimeoutSeconds(), 25);
  EXPECT_FALSE(again.Engine().Settings().Checked(CheckSetting::kByStatus));
}

// The desktop's code page holds the euro sign as the single byte 0x80; a value with it comes back
// with the same bytes after the window showed it and saved it again.
TEST(MainWindowTest, TheEuroByteSurvivesRestoreAndSave) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/Qilvan.ini";
  // The literal is split after \x80 because a \x escape consumes every hex digit that follows, and
  // '5' is a hex digit.
  const std::string value = "price \x80" "5|\xD6\xD0\x80";
  {
    std::string file = "[";
    file += FromQt(Q("主界面"));
    file += "]\r\n";
    file += FromQt(Q("编辑框网页内容")) + "=" + value;
    // Written in binary mode so no line-end translation happens. The temporary stream is flushed
    // and closed at the end of this statement, before the harness opens the file. The single entry
    // has no trailing CRLF, which MainSection handles by reading the line to the end of the file.
    std::ofstream(path.toStdString(), std::ios::binary) << file;
  }
  {
    UiHarness ui(path.toStdString());
    ui.Window().show();
    // The shown text is the decoded value; the save below must turn it back into the same bytes.
    EXPECT_EQ(ui.Get<QLineEdit>("编辑框网页内容")->text(), Q("price €5|中€"));
    ui.Window().close();
  }
  EXPECT_EQ(MainSection(path).at(FromQt(Q("编辑框网页内容"))), value);
}

// The first save of a new settings file: the walk goes over the controls in the form's order
// (the small buttons right after their boxes), and each new key goes in right under the section
// header, so the lines stand in the reverse of that order. Pinned byte for byte against a file
// checked by hand against the form.
TEST(MainWindowTest, TheFirstSaveWritesTheLinesInTheWalksOrder) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/Qilvan.ini";
  {
    UiHarness ui(path.toStdString());
    ui.Window().show();
    ui.Window().close();
  }
  // QP_UI_FIXTURES is joined to the literal at compile time to give the golden file's path.
  QFile saved(path), golden(QStringLiteral(QP_UI_FIXTURES "/first_save.ini"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
  // Compared as whole byte strings, so line ends, key order and encoding must all match.
  EXPECT_EQ(saved.readAll().toStdString(), golden.readAll().toStdString());
}

TEST(MainWindowTest, CancelInTheTextEntryWindowChangesNothing) {
  UiHarness ui;
  ui.Window().show();
  // The content condition is switched on first, because its text button starts disabled and would
  // ignore the click.
  ui.Get<QCheckBox>("选择框按网页内容")->click();
  const std::string list = ui.Window().SiteList();
  const QString content = ui.Get<QLineEdit>("编辑框网页内容")->text();
  for (const char* opener : {"按钮输入网站列表", "按钮输入网页内容"}) {
    SCOPED_TRACE(opener);
    bool seen = false;
    // The callback runs once the entry window is open; it changes the text and then cancels, so
    // any change would have to come from the discarded edit.
    WhenModal([&seen](QWidget* entry) {
      seen = true;
      Find<QPlainTextEdit>(entry, "编辑框正文")->setPlainText("edited");
      Find<QPushButton>(entry, "按钮取消")->click();
    });
    ui.Get<QPushButton>(opener)->click();
    // seen shows the window really opened; without it, the unchanged values below would prove
    // nothing.
    EXPECT_TRUE(seen);
  }
  EXPECT_EQ(ui.Window().SiteList(), list);
  EXPECT_EQ(ui.Get<QLineEdit>("编辑框网页内容")->text(), content);
  EXPECT_TRUE(ui.Prompts().asked.empty());  // 取消 asks nothing

  // OK takes the edited text.
  WhenModal([](QWidget* entry) {
    EXPECT_EQ(entry->windowTitle(), Q("请输入网站地址列表："));
    // The editor receives bare LF breaks, and the saved list below comes back with CRLF.
    Find<QPlainTextEdit>(entry, "编辑框正文")->setPlainText("http://x.example/\nhttp://y.example/");
    Find<QPushButton>(entry, "按钮确定")->click();
  });
  ui.Get<QPushButton>("按钮输入网站列表")->click();
  EXPECT_EQ(ui.Window().SiteList(), "http://x.example/\r\nhttp://y.example/");
  EXPECT_EQ(ui.Engine().Settings().Text(TextSetting::kSiteList), ui.Window().SiteList());
}

// Finds the status table row for a code by testing the prefix "code|": rfind starting at position
// 0 matches only at the start. Returns an empty string when no row has that prefix.
QString StatusRow(int code) {
  for (const std::string& row : StatusTableRows()) {
    if (row.rfind(std::to_string(code) + "|", 0) == 0) return ToQt(row);
  }
  return {};
}

TEST(MainWindowTest, PickerInsertsTheChosenCodeAtTheCaret) {
  UiHarness ui;
  ui.Window().show();
  QLineEdit* codes = ui.Get<QLineEdit>("编辑框状态码");
  struct Case {
    const char* text;
    int caret;
    int selectionLength;
    int code;
    const char* expected;
  } cases[] = {
      {"", 0, 0, 200, "200"},
      {"200|301", 7, 0, 404, "200|301|404"},
      {"301|302", 0, 0, 200, "200|301|302"},
      {"200|", 4, 0, 301, "200|301"},
      {"200||302", 4, 0, 301, "200|301|302"},
      {"200|999", 4, 3, 301, "200|301|"},
  };
  // Each case sets text, caret and optional selection, then inserts a row. For example, "200|301"
  // with the caret at 7 and code 404 gives "200|301|404", while "200|" with the caret at 4 adds no
  // second separator. With "999" selected, the selection is replaced and a separator follows,
  // giving "200|301|".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    codes->setText(Q(c.text));
    codes->setCursorPosition(c.caret);
    // The selection is set after the caret, since setSelection itself moves the cursor.
    if (c.selectionLength > 0) codes->setSelection(c.caret, c.selectionLength);
    // Insert gets the whole table row, as a menu entry's text would be, and places only the code.
    ui.Window().Picker().Insert(StatusRow(c.code));
    EXPECT_EQ(codes->text(), Q(c.expected));
  }

  // Through the menu itself: 42 rows, the choice arrives at the box; dismissing changes nothing.
  codes->setText("200");
  codes->setCursorPosition(3);
  // Queued before the click, because the popup menu runs until it closes and the click does not
  // return before then. An ASSERT inside the lambda leaves only the lambda.
  QTimer::singleShot(50, [] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 42);
    for (QAction* action : menu->actions()) {
      // Makes the 404 entry active, so the Return key below triggers it.
      if (action->text().startsWith(u"404|")) menu->setActiveAction(action);
    }
    QTest::keyClick(menu, Qt::Key_Return);
  });
  ui.Get<QPushButton>("按钮弹出状态列表")->click();
  EXPECT_EQ(codes->text(), Q("200|404"));
  // Escape closes the menu without a choice.
  QTimer::singleShot(50, [] { QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape); });
  ui.Get<QPushButton>("按钮弹出状态列表")->click();
  EXPECT_EQ(codes->text(), Q("200|404"));

  // A right click on the button empties the box; on the disabled button it does nothing.
  QTest::mousePress(ui.Get<QPushButton>("按钮弹出状态列表"), Qt::RightButton);
  EXPECT_EQ(codes->text(), QString());
  codes->setText("200");
  ui.Get<QCheckBox>("选择框按状态码")->click();  // the condition off: its button is disabled
  ASSERT_FALSE(ui.Get<QPushButton>("按钮弹出状态列表")->isEnabled());
  // Qt does not deliver mouse events to a disabled widget, so this press leaves "200" in place.
  QTest::mousePress(ui.Get<QPushButton>("按钮弹出状态列表"), Qt::RightButton);
  EXPECT_EQ(codes->text(), Q("200"));
}

// The 42 rows are taller than a small screen (the offscreen screen is 800×600): the menu keeps
// one column and fits the screen, scrolling, instead of wrapping into columns.
TEST(MainWindowTest, PickerMenuStaysOneColumnOnASmallScreen) {
  UiHarness ui;
  ui.Window().show();
  // The available geometry leaves out any areas the screen reserves, which is the space the menu
  // must fit in.
  const QRect screen = ui.Window().screen()->availableGeometry();
  bool looked = false;
  QTimer::singleShot(50, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    std::set<int> columns;
    // Each distinct x position of an entry would be a separate column, so a set of size one means
    // a single column.
    for (QAction* action : menu->actions()) columns.insert(menu->actionGeometry(action).x());
    EXPECT_EQ(columns.size(), 1u);
    EXPECT_LE(menu->height(), screen.height());
    looked = true;
    QTest::keyClick(menu, Qt::Key_Escape);
  });
  ui.Get<QPushButton>("按钮弹出状态列表")->click();
  // looked shows that the checks ran while the menu was open, not that the timer was skipped.
  EXPECT_TRUE(looked);
}

TEST(MainWindowTest, CopyAllPutsEveryAbnormalAddressWithCrLfAndShowsCopiedForASecond) {
  UiHarness ui;
  ui.Window().show();
  SiteLists& lists = ui.Engine().Lists();
  for (const char* address : {"http://a/", "http://b/", "http://c/", "http://d/", "http://e/"}) {
    // Five abnormal addresses are placed straight in the engine's lists, with no monitoring run.
    lists.InsertAbnormal(address, 0);
  }
  QPushButton* copy = ui.Get<QPushButton>("按钮复制全部");
  QString during;
  // The click blocks for about a second, so this timer fires during it and samples the temporary
  // caption.
  QTimer::singleShot(300, [&] { during = copy->text(); });
  const auto start = std::chrono::steady_clock::now();
  copy->click();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(QApplication::clipboard()->text(),
            Q("http://a/\r\nhttp://b/\r\nhttp://c/\r\nhttp://d/\r\nhttp://e/\r\n"));
  EXPECT_EQ(during, Q("已复制"));
  EXPECT_EQ(copy->text(), Q("复制全部"));
  // The 950 ms floor leaves some slack below the one second that the caption stays changed.
  EXPECT_GE(took, std::chrono::milliseconds(950));

  lists.RemoveAllRows(ListId::kAbnormal);
  // Setting "old" first shows that copying an empty list actively writes the empty text.
  QApplication::clipboard()->setText("old");
  copy->click();
  EXPECT_EQ(QApplication::clipboard()->text(), QString());
}

TEST(MainWindowTest, RightClickOpensOnlyWebAddressesAndDoubleClickCopies) {
  UiHarness ui;
  ui.Window().show();
  SiteLists& lists = ui.Engine().Lists();
  lists.AppendRow("www.example.com/a#frag");
  lists.AppendRow("file:///etc/passwd");
  // FlushLists moves the engine's rows into the views; without it the view would have no rows to
  // click.
  ui.Window().FlushLists();
  auto* view = ui.Get<QTreeView>("超级列表框");
  auto rowCenter = [view](int row) {
    return view->visualRect(view->model()->index(row, 0)).center();
  };
  for (int row : {0, 1}) {
    QTest::mouseClick(view->viewport(), Qt::RightButton, {}, rowCenter(row));
    // The offscreen platform sends no context menu event for a click; the view's handler is
    // what a right click ends in.
    emit view->customContextMenuRequested(rowCenter(row));
  }
  // Both rows were right-clicked, but only one address reached the opener.
  ASSERT_EQ(ui.opened.size(), 1u);
  EXPECT_EQ(ui.opened[0].toString(), Q("http://www.example.com/a"));

  // Double-clicking copies the row even though its address was refused for opening.
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rowCenter(1));
  EXPECT_EQ(QApplication::clipboard()->text(), Q("file:///etc/passwd"));
  // Below the last row, and in the empty abnormal list, the empty text is copied.
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {},
                     QPoint(rowCenter(1).x(), view->viewport()->height() - 5));
  EXPECT_EQ(QApplication::clipboard()->text(), QString());
  // "stale" makes the next check prove that the empty abnormal list overwrites the clipboard.
  QApplication::clipboard()->setText("stale");
  QTest::mouseDClick(ui.Get<QTreeView>("超级列表框2")->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
  EXPECT_EQ(QApplication::clipboard()->text(), QString());

  // The abnormal list acts on the row as shown, even when the list has moved on since.
  lists.InsertAbnormal("http://first.example/", 0);
  lists.InsertAbnormal("http://second.example/", 0);
  ui.Window().FlushLists();
  // This removal comes after the flush, so the view still shows both rows while the engine's list
  // has changed.
  lists.RemoveAbnormal(0);
  auto* abnormal = ui.Get<QTreeView>("超级列表框2");
  const QPoint first = abnormal->visualRect(abnormal->model()->index(0, 0)).center();
  QTest::mouseClick(abnormal->viewport(), Qt::LeftButton, {}, first);
  // The copy takes the clicked row's text from the view, not from the engine's current list.
  ui.Window().CopySelected(ListId::kAbnormal);
  EXPECT_EQ(QApplication::clipboard()->text(), Q("http://first.example/"));
}

TEST(MainWindowTest, WithoutANotificationAreaTheWindowIsMinimisedNotHidden) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  w.show();
  ASSERT_FALSE(w.Tray().Installed());  // offscreen has no notification area
  // With no tray icon installed, Toggle minimises the window instead of hiding it, and a second
  // Toggle restores it.
  w.Tray().Toggle();
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(w.isMinimized());
  w.Tray().Toggle();
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.isMinimized());

  // The exit question: Cancel leaves all as it is, OK saves and quits.
  ui.Prompts().answer = false;
  w.AskToQuit();
  ASSERT_EQ(ui.Prompts().asked.size(), 1u);
  EXPECT_EQ(ui.Prompts().asked[0].text, FromQt(Q("确定要退出 Qilvan·Pelorin ？")));
  EXPECT_EQ(ui.Prompts().asked[0].buttons, Prompter::Buttons::kOkCancel);
  EXPECT_TRUE(w.isVisible());
  // shutdowns counts quits, so zero means Cancel did not end the program.
  EXPECT_EQ(ui.shutdowns, 0);
}

TEST(MainWindowTest, BannerGlidesBetweenItsBoundsAndARightClickStopsIt) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  HeaderStrip& strip = w.Header();
  QAbstractButton* banner = strip.Banner();
  // Read before the window shows: from then on the glide's timer may move the banner (a slow
  // run, under a sanitizer, saw it one step on already).
  EXPECT_EQ(strip.LeftBound(), 260);
  // Before show the banner sits at x 424, to the right of the 260 left bound.
  EXPECT_EQ(banner->geometry(), QRect(424, 12, 195, 64));
  w.show();
  // Narrowed so that the banner already lies beyond the right bound: one step further right,
  // then all the way left to 259, then right again.
  w.resize(600, w.height());
  // After narrowing, each Tick moves the banner one pixel, so the first step must give start + 1.
  const int start = banner->x();
  strip.Tick();
  EXPECT_EQ(banner->x(), start + 1);
  int lowest = banner->x();
  // Ticks until the banner moves right of the lowest x seen, meaning it has turned back. At most
  // 400 steps are allowed, so a stuck glide cannot loop forever.
  for (int i = 0; i < 400 && !(banner->x() > lowest); ++i) {
    strip.Tick();
    lowest = std::min(lowest, banner->x());
  }
  // The turning point is 259, one pixel below LeftBound's 260.
  EXPECT_EQ(lowest, 259);
  EXPECT_TRUE(strip.Gliding());
  QTest::mousePress(banner, Qt::RightButton);
  EXPECT_FALSE(strip.Gliding());
  // A left click on the stopped banner opens its https link.
  QTest::mouseClick(banner, Qt::LeftButton);
  ASSERT_EQ(ui.opened.size(), 1u);
  EXPECT_EQ(ui.opened[0].scheme(), Q("https"));
}

TEST(MainWindowTest, HelpOpensReadOnlyWithACloseButton) {
  UiHarness ui;
  ui.Window().show();
  bool seen = false;
  WhenModal([&seen](QWidget* entry) {
    seen = true;
    EXPECT_EQ(entry->windowTitle(), Q("疑点说明"));
    auto* body = Find<QPlainTextEdit>(entry, "编辑框正文");
    EXPECT_TRUE(body->isReadOnly());
    EXPECT_TRUE(body->toPlainText().startsWith(Q("Qilvan软件出品的网站访问情况批量监控工具。")));
    EXPECT_TRUE(body->toPlainText().contains(Q("右键单击列表中的网址可以打开，左键双击可以复制。")));
    // The help window reuses the entry dialog: OK is hidden and Cancel becomes a default close
    // button.
    EXPECT_FALSE(Find<QPushButton>(entry, "按钮确定")->isVisible());
    auto* close = Find<QPushButton>(entry, "按钮取消");
    EXPECT_EQ(close->text(), Q("关闭(&G)"));
    EXPECT_TRUE(close->isDefault());
    close->click();
  });
  ui.Window().ShowHelp();
  EXPECT_TRUE(seen);
}

// Wall-clock milliseconds since the epoch, the time base used for stored check times and for the
// export's "now".
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A history file in `dir` that holds the given checks; a check with a reason failed.
struct PastCheck {
  const char* address;
  int64_t time;
  const char* reason;
};
// Writes the given checks in one batch into history.db under dir and returns its path. A check
// counts as passed when its reason is empty. Passed checks get 80 ms and one attempt; failed ones
// get ms -1 and four attempts. Open and Write failures are reported through EXPECT with the error
// text.
std::string HistoryWith(const QTemporaryDir& dir, std::initializer_list<PastCheck> checks) {
  const std::string path = dir.filePath("history.db").toStdString();
  std::string error;
  auto store = HistoryStore::Open(path, &error);
  EXPECT_TRUE(store) << error;
  std::vector<StoredCheck> batch;
  for (const PastCheck& past : checks) {
    StoredCheck c;
    c.address = past.address;
    c.time = past.time;
    c.ok = *past.reason == '\0';
    c.reason = past.reason;
    c.ms = c.ok ? 80 : -1;
    c.attempts = c.ok ? 1 : 4;
    batch.push_back(c);
  }
  EXPECT_TRUE(store && store->Write(batch, &error)) << error;
  return path;
}

TEST(MainWindowTest, TheDetailPaneFollowsTheSiteTheUserPicksAndTheExportWritesItsHistory) {
  QTemporaryDir dir;
  const int64_t now = NowMs();
  const std::string history = HistoryWith(dir, {{"http://a.test/", now - 3000, ""},
                                                {"http://a.test/", now - 2000, "dns"},
                                                {"http://b.test/", now - 1000, ""}});
  // The harness gets the history path, so the detail pane and the sort orders below read these
  // checks.
  UiHarness ui({}, FakeClients(), history);
  MainWindow& w = ui.Window();
  ui.Engine().Lists().AppendRow("http://a.test/");
  ui.Engine().Lists().AppendRow("http://b.test/");
  w.FlushLists();
  auto* all = w.findChild<QTreeView*>(Q("超级列表框"));
  // Changes the current row through the selection model, the same path a user's click takes.
  auto pick = [all](int row) {
    all->selectionModel()->setCurrentIndex(all->model()->index(row, 0),
                                           QItemSelectionModel::ClearAndSelect |
                                               QItemSelectionModel::Rows);
  };
  auto shownTexts = [&w] {
    QStringList texts;
    for (QLabel* label : w.Detail()->findChildren<QLabel*>()) texts << label->text();
    return texts.join("\n");
  };
  pick(0);
  // Opening the pane with row 0 current shows a.test; its latest check failed, so the status reads
  // as abnormal.
  w.ToggleDetail();
  ASSERT_NE(w.Detail(), nullptr);
  EXPECT_TRUE(w.Detail()->isVisible());
  EXPECT_TRUE(shownTexts().contains("http://a.test/")) << shownTexts().toStdString();
  EXPECT_TRUE(shownTexts().contains(QString::fromUtf8("异常，自"))) << shownTexts().toStdString();
  auto* incidents = w.Detail()->findChild<QTreeWidget*>();
  ASSERT_EQ(incidents->topLevelItemCount(), 1);
  // Only a.test's failed check appears as an incident, with its stored reason "dns" shown as text.
  EXPECT_EQ(incidents->topLevelItem(0)->text(3), QString::fromUtf8("域名解析失败"));

  // A run selecting rows as it goes does not move the pane; the user's pick does.
  ui.Engine().Lists().Select(1);
  w.FlushLists();
  EXPECT_TRUE(shownTexts().contains("http://a.test/"));
  QTest::mouseClick(all->viewport(), Qt::LeftButton, {},
                    all->visualRect(all->model()->index(1, 0)).center());
  EXPECT_TRUE(shownTexts().contains("http://b.test/"));
  EXPECT_TRUE(shownTexts().contains(QString::fromUtf8("正常，自"))) << shownTexts().toStdString();
  // b.test's single check passed, so it has no incidents.
  EXPECT_EQ(incidents->topLevelItemCount(), 0);
  w.ToggleDetail();
  EXPECT_FALSE(w.Detail()->isVisible());

  ExportChoice choice;
  choice.kind = ExportKind::kChecks;
  choice.selectedOnly = true;
  const std::string out = dir.filePath("a.csv").toStdString();
  std::string error;
  // Exports the checks of a.test alone into a CSV file, using the same history file.
  ASSERT_TRUE(ExportHistoryFile(history, choice, {"http://a.test/"}, out, now, &error)) << error;
  std::ifstream in(out, std::ios::binary);
  const std::string csv((std::istreambuf_iterator<char>(in)), {});
  // The file starts with the UTF-8 byte order mark.
  EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(csv.find("http://a.test/"), std::string::npos);
  EXPECT_EQ(csv.find("http://b.test/"), std::string::npos);
  // The failed check's row ends with its reason and the four attempts HistoryWith recorded,
  // followed by CRLF.
  EXPECT_NE(csv.find(",1,0,dns,,4\r\n"), std::string::npos) << csv;
  // A history file that does not exist makes the export fail.
  EXPECT_FALSE(ExportHistoryFile(dir.filePath("absent.db").toStdString(), choice, {"x"}, out, now,
                                 &error));
}

TEST(MainWindowTest, TheAllSitesListSortsByDownSinceAndUptimeFromTheHistory) {
  QTemporaryDir dir;
  const int64_t now = NowMs();
  // a: down for a minute, half its checks failed; b: up; c: down for ten minutes.
  const std::string history = HistoryWith(dir, {{"http://c.test/", now - 600000, "refused"},
                                                {"http://a.test/", now - 120000, ""},
                                                {"http://a.test/", now - 60000, "refused"},
                                                {"http://b.test/", now - 60000, ""}});
  UiHarness ui({}, FakeClients(), history);
  MainWindow& w = ui.Window();
  for (const char* address : {"http://a.test/", "http://b.test/", "http://c.test/", "http://new.test/"}) {
    ui.Engine().Lists().AppendRow(address);
  }
  w.FlushLists();
  auto* all = w.findChild<QTreeView*>(Q("超级列表框"));
  auto shownOrder = [all] {
    std::string order;
    for (int row = 0; row < all->model()->rowCount(); ++row) {
      order += all->model()->index(row, 0).data().toString().toStdString().substr(7, 1);
    }
    return order;
  };
  EXPECT_EQ(shownOrder(), "abcn");
  w.SortAllSites(SiteOrder::kDownSince);
  // Longest down first: c for ten minutes, then a for one, then b, which is up, and new.test,
  // which has no history.
  EXPECT_EQ(shownOrder(), "cabn");
  // The engine's rows still reach the right line, and the user's pick the right site.
  ui.Engine().Lists().Select(1);  // b
  w.FlushLists();
  // Engine row 1 is b, which after the sort sits on view row 2, so the engine's selection follows
  // the site rather than the line number.
  EXPECT_EQ(all->currentIndex().row(), 2);
  all->selectionModel()->setCurrentIndex(all->model()->index(0, 0),
                                         QItemSelectionModel::ClearAndSelect |
                                             QItemSelectionModel::Rows);
  // View row 0 now holds c.test, so the copy takes the site as displayed.
  w.CopySelected(ListId::kAll);
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("http://c.test/"));
  w.SortAllSites(SiteOrder::kUptime);
  EXPECT_EQ(shownOrder(), "cabn");  // 0%, 50%, 100%, unknown
  w.SortAllSites(SiteOrder::kAsEntered);
  // The as-entered order gives back the order in which the rows were appended.
  EXPECT_EQ(shownOrder(), "abcn");
}

}  // namespace
}  // namespace qp::test
