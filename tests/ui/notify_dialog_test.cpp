/*
 * Tests NotifyDialog both as a bare widget and as a modal editor. SetChoices fills the widgets and
 * Choices reads them back, so a round trip through the two shows what the dialog keeps and what it
 * clamps. EditNotifyChoices opens the dialog modally and blocks until it closes. The WhenModal
 * callback that plays the user must therefore be set up before that call. The main window reaches
 * the dialog through the reader and applier handed to SetNotifyAccess, reading once per opening
 * and applying only on OK.
 */
#include "ui/notify_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "ui/tray_icon.h"
#include "ui_harness.h"

namespace qp::test {
namespace {

// Every field away from its default, Chinese where the user may type it.
NotifyChoices Unusual() {
  NotifyChoices c;
  // 5 and 120 lie inside the spin boxes' ranges (1..100 and 1..3600, as the range test shows), so
  // they come back unchanged.
  c.confirmDown = 5;
  c.windowSeconds = 120;
  c.downAtStart = true;
  c.desktop = false;
  c.sound = true;
  c.command = "/usr/bin/logger -t 网站监控";
  c.webhookUrl = "http://127.0.0.1:9/hook";
  c.webhookKind = WebhookKind::kWeCom;
  c.webhookSecret = "密钥-1";
  // Two addresses joined by '|', one an IPv6 literal in brackets; the dialog shows the text as
  // given.
  c.canaries = "http://127.0.0.1:8080/网关|http://[::1]:9090/";
  return c;
}

// Where a user clicks a check box: on its mark.
void ClickMark(QWidget* dialog, const char* name) {
  auto* box = Find<QCheckBox>(dialog, name);
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

// One EXPECT per field, so a failure names the choice that differed.
void ExpectSame(const NotifyChoices& got, const NotifyChoices& want) {
  EXPECT_EQ(got.confirmDown, want.confirmDown);
  EXPECT_EQ(got.windowSeconds, want.windowSeconds);
  EXPECT_EQ(got.downAtStart, want.downAtStart);
  EXPECT_EQ(got.desktop, want.desktop);
  EXPECT_EQ(got.sound, want.sound);
  EXPECT_EQ(got.command, want.command);
  EXPECT_EQ(got.webhookUrl, want.webhookUrl);
  EXPECT_EQ(got.webhookKind, want.webhookKind);
  EXPECT_EQ(got.webhookSecret, want.webhookSecret);
  EXPECT_EQ(got.canaries, want.canaries);
}

TEST(NotifyDialogTest, ShowsEveryChoiceAndReturnsWhatTheUserTyped) {
  const NotifyChoices given = Unusual();
  NotifyDialog shown;
  shown.SetChoices(given);
  EXPECT_EQ(shown.windowTitle(), Q("通知设置"));
  EXPECT_EQ(Find<QSpinBox>(&shown, "调节器确认次数")->value(), 5);
  EXPECT_EQ(Find<QSpinBox>(&shown, "调节器汇总秒数")->value(), 120);
  EXPECT_TRUE(Find<QCheckBox>(&shown, "选择框启动时通知不正常")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(&shown, "选择框桌面通知")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(&shown, "选择框声音")->isChecked());
  EXPECT_EQ(Find<QLineEdit>(&shown, "编辑框通知命令")->text(), Q("/usr/bin/logger -t 网站监控"));
  EXPECT_EQ(Find<QLineEdit>(&shown, "编辑框Webhook地址")->text(), Q("http://127.0.0.1:9/hook"));
  EXPECT_EQ(Find<QComboBox>(&shown, "组合框Webhook类型")->currentText(), Q("企业微信"));
  auto* secret = Find<QLineEdit>(&shown, "编辑框Webhook密钥");
  EXPECT_EQ(secret->text(), Q("密钥-1"));
  EXPECT_EQ(secret->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Find<QLineEdit>(&shown, "编辑框守卫网站")->text(),
            Q("http://127.0.0.1:8080/网关|http://[::1]:9090/"));
  // Choices reads the widgets, so this checks that SetChoices and Choices agree on every field.
  ExpectSame(shown.Choices(), given);

  // The user fills a dialog that opened on the defaults, and OK hands over what was typed.
  NotifyChoices edited;
  WhenModal([](QWidget* dialog) {
    Find<QSpinBox>(dialog, "调节器确认次数")->setValue(5);
    Find<QSpinBox>(dialog, "调节器汇总秒数")->setValue(120);
    // Each click toggles its box from the default. The result must equal Unusual(), so the
    // defaults are downAtStart off, desktop on and sound off.
    ClickMark(dialog, "选择框启动时通知不正常");
    ClickMark(dialog, "选择框桌面通知");
    ClickMark(dialog, "选择框声音");
    // Some fields take insert() and others simulated key clicks, so both ways of entering text
    // must reach Choices.
    Find<QLineEdit>(dialog, "编辑框通知命令")->insert(Q("/usr/bin/logger -t 网站监控"));
    QTest::keyClicks(Find<QLineEdit>(dialog, "编辑框Webhook地址"), "http://127.0.0.1:9/hook");
    auto* kind = Find<QComboBox>(dialog, "组合框Webhook类型");
    kind->setCurrentIndex(kind->findText(Q("企业微信")));
    Find<QLineEdit>(dialog, "编辑框Webhook密钥")->insert(Q("密钥-1"));
    // The spaces around the text must be dropped: the result is compared with given, whose
    // canaries have none.
    Find<QLineEdit>(dialog, "编辑框守卫网站")
        ->insert(Q("  http://127.0.0.1:8080/网关|http://[::1]:9090/ "));
    Find<QPushButton>(dialog, "按钮确定")->click();
  });
  // Returns true on OK, having written the typed choices into edited; the dialog has no parent
  // here.
  ASSERT_TRUE(EditNotifyChoices(&edited, nullptr));
  ExpectSame(edited, given);

  // Cancel leaves the choices as they were, whatever was changed.
  WhenModal([](QWidget* dialog) {
    Find<QSpinBox>(dialog, "调节器确认次数")->setValue(9);
    Find<QPushButton>(dialog, "按钮取消")->click();
  });
  // Returns false on Cancel, and edited keeps confirmDown 5, not the 9 that was set.
  EXPECT_FALSE(EditNotifyChoices(&edited, nullptr));
  ExpectSame(edited, given);
}

TEST(NotifyDialogTest, TheTypeBoxOffersEachWebhookKindByItsChineseName) {
  const struct {
    const char* caption;
    WebhookKind kind;
    const char* name;  // as the settings file keeps it
  } cases[] = {{"通用 JSON", WebhookKind::kJson, "json"},
               {"Slack", WebhookKind::kSlack, "slack"},
               {"钉钉", WebhookKind::kDingTalk, "dingtalk"},
               {"企业微信", WebhookKind::kWeCom, "wecom"},
               {"飞书", WebhookKind::kFeishu, "feishu"}};
  NotifyDialog dialog;
  auto* box = Find<QComboBox>(&dialog, "组合框Webhook类型");
  // The loop relies on item i matching cases[i], so the order of the items is fixed.
  ASSERT_EQ(box->count(), 5);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(cases[i].caption);
    EXPECT_EQ(box->itemText(i), Q(cases[i].caption));
    box->setCurrentIndex(i);
    EXPECT_EQ(dialog.Choices().webhookKind, cases[i].kind);
    // WebhookKindName gives the lowercase name kept in the settings file.
    EXPECT_EQ(WebhookKindName(dialog.Choices().webhookKind), cases[i].name);
    NotifyChoices choices;
    choices.webhookKind = cases[i].kind;
    // The reverse direction: setting only the kind selects the matching caption.
    dialog.SetChoices(choices);
    EXPECT_EQ(box->currentText(), Q(cases[i].caption));
  }
}

TEST(NotifyDialogTest, NumbersOutsideTheirRangeShowAsTheNearestEnd) {
  const struct {
    int confirmDown, windowSeconds;
    int shownConfirm, shownWindow;
  } cases[] = {{0, 0, 1, 1},           {-3, -60, 1, 1},
               {101, 3601, 100, 3600}, {1000, 86400, 100, 3600},
               {1, 1, 1, 1},           {100, 3600, 100, 3600}};
  NotifyDialog dialog;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.confirmDown);
    NotifyChoices choices;
    choices.confirmDown = c.confirmDown;
    choices.windowSeconds = c.windowSeconds;
    dialog.SetChoices(choices);
    EXPECT_EQ(dialog.Choices().confirmDown, c.shownConfirm);
    EXPECT_EQ(dialog.Choices().windowSeconds, c.shownWindow);
  }
}

// The window opens the dialog from the tray's menu and from Ctrl+Shift+N; OK hands the choices to
// the program, Cancel hands nothing.
TEST(NotifyDialogTest, TheTraysMiddleClickAndCtrlShiftNOpenItOverTheWindow) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  int reads = 0;
  std::vector<NotifyChoices> applied;
  // The first function supplies the choices shown when the dialog opens; the second receives them
  // on OK.
  w.SetNotifyAccess({[&reads] {
                       ++reads;
                       return Unusual();
                     },
                     [&applied](const NotifyChoices& choices) { applied.push_back(choices); }});

  QWidget* parent = nullptr;
  WhenModal([&parent](QWidget* dialog) {
    parent = dialog->parentWidget();
    EXPECT_EQ(dialog->objectName(), Q("窗口通知设置"));
    EXPECT_EQ(Find<QSpinBox>(dialog, "调节器汇总秒数")->value(), 120);
    Find<QSpinBox>(dialog, "调节器确认次数")->setValue(3);
    Find<QPushButton>(dialog, "按钮确定")->click();
  });
  // The modal dialog has closed by the time this returns, so applied already holds the choices
  // with confirmDown 3.
  w.Tray().Activated(QSystemTrayIcon::MiddleClick);
  EXPECT_EQ(parent, &w);
  ASSERT_EQ(applied.size(), 1u);
  NotifyChoices want = Unusual();
  want.confirmDown = 3;
  ExpectSame(applied[0], want);

  w.show();
  w.activateWindow();
  // The shortcut reaches the window only while it is active.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  bool opened = false;
  WhenModal([&opened](QWidget* dialog) {
    opened = true;
    Find<QPushButton>(dialog, "按钮取消")->click();
  });
  QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
  // The key press may open the dialog later, so the test polls instead of checking at once.
  EXPECT_TRUE(WaitUntil([&opened] { return opened; }));
  // Two openings, two reads; Cancel applied nothing, so one applied entry remains.
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(applied.size(), 1u);

  // The right click is still the way out, with the question it always asked.
  ui.Prompts().answer = false;
  w.Tray().Activated(QSystemTrayIcon::Context);
  ASSERT_EQ(ui.Prompts().asked.size(), 1u);
  EXPECT_EQ(ui.Prompts().asked[0].text, FromQt(Q("确定要退出 Qilvan·Pelorin ？")));
}

}  // namespace
}  // namespace qp::test
