// The window for long work: lists that grow with it and keep the user's split, following that
// pauses while the user works in a list, the pass in the status bar, Ctrl+C, readable cells,
// and a banner that rests while nobody can see it. Real widgets on the offscreen platform.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <QWheelEvent>

#include "engine/pass_meter.h"
#include "ui/follow_guard.h"
#include "ui/header_strip.h"
#include "ui/pass_status_bar.h"
#include "ui_harness.h"

namespace qp::test {
namespace {

// Rows "http://site-N.test/" straight into the engine's lists, as a run makes them.
void AddRows(UiHarness& ui, int rows) {
  for (int i = 0; i < rows; ++i) {
    ui.Engine().Lists().AppendRow("http://site-" + std::to_string(i) + ".test/");
  }
  ui.Window().FlushLists();
}

TEST(WindowWorkTest, TheListsTakeTheRoomAboveTheDefaultSize) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  w.show();
  const char* fixed[] = {"分组框1", "分组框2", "编辑框超时秒", "按钮开始监控", "按钮输入网站列表"};
  std::vector<QRect> before;
  for (const char* name : fixed) before.push_back(ui.Get<QWidget>(name)->geometry());

  struct Case {
    QSize client;
    QRect all, abnormal, copyAll;
  } cases[] = {
      // The form's own places at the default size.
      {{850, 741}, {16, 211, 824, 309}, {16, 528, 824, 184}, {174, 529, 83, 20}},
      // Extra room goes to the lists, split 309 : 184 as in the form.
      {{1600, 1000}, {16, 211, 1574, 471}, {16, 690, 1574, 281}, {174, 691, 83, 20}},
      // Below the default size nothing shrinks.
      {{700, 600}, {16, 211, 824, 309}, {16, 528, 824, 184}, {174, 529, 83, 20}},
  };
  for (const Case& c : cases) {
    w.resize(c.client);
    EXPECT_EQ(ui.Get<QTreeView>("超级列表框")->geometry(), c.all) << c.client.width();
    EXPECT_EQ(ui.Get<QTreeView>("超级列表框2")->geometry(), c.abnormal) << c.client.width();
    EXPECT_EQ(ui.Get<QWidget>("按钮复制全部")->geometry(), c.copyAll) << c.client.width();
    const QRect bar = ui.Get<QWidget>("状态栏")->geometry();
    EXPECT_EQ(bar.bottom(), std::max(c.client.height(), 741) - 1);
    EXPECT_EQ(bar.top(), std::max(c.client.height(), 741) - kStatusBarHeight);
    for (size_t i = 0; i < std::size(fixed); ++i) {
      EXPECT_EQ(ui.Get<QWidget>(fixed[i])->geometry(), before[i]) << fixed[i];
    }
    // The strip along the top spans the window: the form's 1000 pixels, or more.
    EXPECT_EQ(ui.Get<QWidget>("图片框3")->geometry(),
              QRect(0, 0, std::max(1000, c.client.width()), 90));
  }
}

TEST(WindowWorkTest, TheSplitIsDraggedAndTheSizeAndSplitAreKept) {
  {
    UiHarness ui;
    MainWindow& w = ui.Window();
    w.show();
    w.resize(1200, 900);
    auto* strip = ui.Get<QWidget>("列表分割条");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->cursor().shape(), Qt::SplitVCursor);
    const QPoint grab(strip->width() / 2, 4);
    QTest::mousePress(strip, Qt::LeftButton, {}, grab);
    QTest::mouseMove(strip, grab - QPoint(0, 150));
    QTest::mouseRelease(strip, Qt::LeftButton, {}, grab - QPoint(0, 150));
    auto* all = ui.Get<QTreeView>("超级列表框");
    auto* abnormal = ui.Get<QTreeView>("超级列表框2");
    const int listsHeight = 900 - 22 - 7 - 211 - 8;
    EXPECT_NEAR(all->height(), std::lround(listsHeight * 309.0 / 493.0) - 150, 1);
    EXPECT_EQ(abnormal->y(), all->geometry().bottom() + 1 + 8);
    EXPECT_EQ(abnormal->geometry().bottom(), 900 - 22 - 7 - 1);
    // The release keeps it, as closing does.
    ASSERT_FALSE(ui.placements.empty());
    const WindowPlacement kept = ui.placements.back();
    EXPECT_EQ(kept.width, 1200);
    EXPECT_EQ(kept.height, 900);
    EXPECT_NEAR(kept.splitPermille, 1000.0 * all->height() / listsHeight, 2);
    // Dragged far past the end, each list keeps some rows.
    QTest::mousePress(strip, Qt::LeftButton, {}, grab);
    QTest::mouseMove(strip, grab + QPoint(0, 2000));
    QTest::mouseRelease(strip, Qt::LeftButton, {}, grab + QPoint(0, 2000));
    EXPECT_GE(abnormal->height(), 60);
  }
  // The next start opens at the kept size and split.
  UiHarness again({}, FakeClients(), {}, WindowPlacement{1200, 900, 400});
  again.Window().show();
  EXPECT_EQ(again.Window().size(), QSize(1200, 900));
  EXPECT_NEAR(again.Get<QTreeView>("超级列表框")->height(), 0.4 * (900 - 22 - 7 - 211 - 8), 1);
  // A kept size below the form's is not taken: the controls would be cut.
  UiHarness small({}, FakeClients(), {}, WindowPlacement{300, 200, 0});
  EXPECT_EQ(small.Window().size(), kDefaultClientSize);
}

// A run selects and scrolls to the row under check: as long as the user has not touched a list.
TEST(WindowWorkTest, FollowingPausesWhileTheUserWorksInAList) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  w.show();
  AddRows(ui, 400);
  auto* all = ui.Get<QTreeView>("超级列表框");
  auto engineSelects = [&](int row) {
    ui.Engine().Lists().Select(row);
    ui.Engine().Lists().ScrollTo(ListId::kAll, row);
    w.FlushLists();
  };
  engineSelects(10);
  EXPECT_EQ(all->currentIndex().row(), 10);
  EXPECT_TRUE(w.Follow().Following());
  EXPECT_FALSE(w.StatusBar().FollowPausedShown());

  struct Input {
    const char* what;
    std::function<void()> send;
  } inputs[] = {
      {"wheel",
       [&] {
         QWheelEvent wheel(QPointF(50, 50), all->viewport()->mapToGlobal(QPointF(50, 50)),
                           QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                           Qt::NoScrollPhase, false);
         QApplication::sendEvent(all->viewport(), &wheel);
       }},
      {"click on a row",
       [&] {
         QTest::mouseClick(all->viewport(), Qt::LeftButton, {},
                           all->visualRect(all->model()->index(all->currentIndex().row(), 0))
                               .center());
       }},
      {"arrow key", [&] { QTest::keyClick(all, Qt::Key_Down); }},
      {"scroll bar", [&] { QTest::mousePress(all->verticalScrollBar(), Qt::LeftButton); }},
  };
  for (const Input& input : inputs) {
    SCOPED_TRACE(input.what);
    input.send();
    QTest::mouseRelease(all->verticalScrollBar(), Qt::LeftButton);
    EXPECT_FALSE(w.Follow().Following());
    EXPECT_TRUE(w.StatusBar().FollowPausedShown());
    const int mine = all->currentIndex().row();
    const int top = all->verticalScrollBar()->value();
    engineSelects(300);
    EXPECT_EQ(all->currentIndex().row(), mine);
    EXPECT_EQ(all->verticalScrollBar()->value(), top);
    // End resumes, and the run's next row is followed again.
    QTest::keyClick(all, Qt::Key_End);
    EXPECT_TRUE(w.Follow().Following());
    EXPECT_FALSE(w.StatusBar().FollowPausedShown());
    engineSelects(200);
    EXPECT_EQ(all->currentIndex().row(), 200);
  }

  // The status bar's link resumes too.
  QTest::keyClick(all, Qt::Key_Up);
  ASSERT_FALSE(w.Follow().Following());
  auto* link = ui.Get<QLabel>("状态栏跟随");
  ASSERT_TRUE(link->isVisible());
  EXPECT_TRUE(link->text().contains(Q("已暂停跟随 — 按 End 键或点此恢复")));
  QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(link->width() / 2, link->height() / 2));
  EXPECT_TRUE(w.Follow().Following());
  EXPECT_FALSE(link->isVisible());
}

TEST(WindowWorkTest, FollowingResumesAfterAQuietSpell) {
  QTreeView view;
  view.show();
  FollowGuard guard(nullptr, 1000);
  guard.Watch(&view);
  QTest::keyClick(&view, Qt::Key_Down);
  EXPECT_FALSE(guard.Following());
  // Each input starts the quiet spell anew: 1.2 s after the first key, 0.6 s after the second.
  QTest::qWait(600);
  QTest::keyClick(&view, Qt::Key_Down);
  QTest::qWait(600);
  EXPECT_FALSE(guard.Following());
  EXPECT_TRUE(WaitUntil([&] { return guard.Following(); }, 5000));
  // Ctrl alone, before the C of a copy, is not yet work in the list.
  QTest::keyClick(&view, Qt::Key_Control);
  EXPECT_TRUE(guard.Following());
}

TEST(WindowWorkTest, TheStatusBarShowsThePass) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  w.show();
  w.RefreshPassStatus();
  EXPECT_EQ(w.StatusBar().PassText(), "");  // before any run
  // A run of 3 sites, all checked once by the fake clients, then stopped.
  w.SetSiteList("http://a.test/\r\nhttp://b.test/\r\nhttp://c.test/");
  ui.Engine().Settings().SetText(TextSetting::kInterval, "1");
  QTimer stopper;
  QObject::connect(&stopper, &QTimer::timeout, [&] {
    if (ui.Engine().Passes().Figures(SteadyClockMs()).pass >= 2) {
      stopper.stop();
      ui.Engine().Loop().Click();  // the stop button
    }
  });
  stopper.start(10);
  ui.Engine().Loop().Click();
  w.RefreshPassStatus();
  const QString text = w.StatusBar().PassText();
  EXPECT_TRUE(text.contains(Q(" 轮  "))) << text.toStdString();
  EXPECT_TRUE(text.contains(Q("/3  异常 "))) << text.toStdString();
  EXPECT_TRUE(text.contains(Q("进行中 0"))) << text.toStdString();
}

TEST(WindowWorkTest, CtrlCCopiesTheSelectedAddress) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  w.show();
  AddRows(ui, 5);
  auto* all = ui.Get<QTreeView>("超级列表框");
  all->setFocus();
  QTest::mouseClick(all->viewport(), Qt::LeftButton, {},
                    all->visualRect(all->model()->index(3, 0)).center());
  QApplication::clipboard()->setText("old");
  QTest::keySequence(all, QKeySequence::Copy);
  EXPECT_EQ(QApplication::clipboard()->text(), "http://site-3.test/");
}

TEST(WindowWorkTest, ACutCellShowsItsWholeTextAsATooltipAndABorderDoubleClickFitsIt) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  w.show();
  const std::string longAddress = "http://a-very-long-host-name-for-the-narrow-column.test/some/path";
  ui.Engine().Lists().AppendRow(longAddress);
  ui.Engine().Lists().AppendRow("http://s.test/");
  w.FlushLists();
  auto* all = ui.Get<QTreeView>("超级列表框");
  all->setColumnWidth(0, 120);
  auto tipAt = [&](int row) {
    const QRect cell = all->visualRect(all->model()->index(row, 0));
    QHelpEvent help(QEvent::ToolTip, cell.center(), all->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(all->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(tipAt(0), QString::fromStdString(longAddress));
  QToolTip::hideText();
  WaitUntil([] { return !QToolTip::isVisible(); }, 1000);
  EXPECT_EQ(tipAt(1), "");  // whole already

  // A double click on the column's right border fits the column to its longest text.
  QHeaderView* header = all->header();
  const int border = header->sectionViewportPosition(0) + header->sectionSize(0) - 1;
  QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, QPoint(border, header->height() / 2));
  EXPECT_GT(all->columnWidth(0), all->fontMetrics().horizontalAdvance(
                                     QString::fromStdString(longAddress)));
}

TEST(WindowWorkTest, TheBannerRestsWhileTheWindowCannotBeSeen) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  w.show();
  HeaderStrip& header = w.Header();
  EXPECT_TRUE(header.Gliding());
  for (int i = 0; i < 5; ++i) header.Tick();
  const QPoint at = header.Banner()->pos();
  w.hide();  // as into the tray
  EXPECT_FALSE(header.Gliding());
  QTest::qWait(100);
  EXPECT_EQ(header.Banner()->pos(), at);
  w.show();
  EXPECT_TRUE(header.Gliding());
  EXPECT_EQ(header.Banner()->pos(), at);  // from where it was
  w.showMinimized();
  EXPECT_TRUE(WaitUntil([&] { return !header.Gliding(); }, 2000));
  w.showNormal();
  EXPECT_TRUE(WaitUntil([&] { return header.Gliding(); }, 2000));
  // Stopped by its right click, it stays stopped when shown again.
  QTest::mouseClick(header.Banner(), Qt::RightButton);
  EXPECT_FALSE(header.Gliding());
  w.hide();
  w.show();
  EXPECT_FALSE(header.Gliding());
}

}  // namespace
}  // namespace qp::test
