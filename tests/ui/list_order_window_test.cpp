// The report lists' order and filter as the user drives them: header clicks, Ctrl+F, typing, Esc.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <map>

#include "text/elapsed_text.h"
#include "text/literal.h"
#include "text/status_codes.h"
#include "ui_harness.h"

namespace qp::test {
namespace {

std::string T(const char* utf8) { return FromQt(Q(utf8)); }

void ClickHeader(QTreeView* view, int column) {
  QHeaderView* header = view->header();
  const QPoint at(header->sectionViewportPosition(column) + 20, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// The first letter after "http://" of each shown row's address.
std::string ShownOrder(QTreeView* view) {
  std::string order;
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    order += view->model()->index(row, kColAddress).data().toString().toStdString().substr(7, 1);
  }
  return order;
}

// Four sites with a texts in every awkward form: a is a 404 found at 12 in 9 毫秒, b a 200 that
// did not find the phrase in 10.08 秒, c still being checked, d without a signal found at 3 in
// 1.5 分. a, b and d are in the abnormal list, in that order.
void FourSites(UiHarness& ui) {
  SiteLists& lists = ui.Engine().Lists();
  for (const char* address : {"http://a.test/", "http://b.test/", "http://c.test/", "http://d.test/"}) {
    lists.AppendRow(address);
  }
  lists.FinishRow(0, kStateAbnormal, DescribeStatus(404), "12", FormatElapsed(9), 0, true);
  lists.FinishRow(1, kStateAbnormal, DescribeStatus(200), T("找不到"), FormatElapsed(10080), 0, true);
  lists.FinishRow(3, kStateAbnormal, DescribeStatus(0), "3", FormatElapsed(90000), 0, true);
  lists.SetText(2, kColStatus, T("正在访问.."));
  lists.SetText(2, kColFound, T("无查询"));
  ui.Window().FlushLists();
  // Shown, so that the headers are laid out where the clicks land.
  ui.Window().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&ui.Window()));
}

// Typing as the keyboard and the input method do: ASCII by keys, Chinese as a committed text.
void Type(QWidget* box, const char* utf8) {
  for (QChar ch : Q(utf8)) {
    if (ch.unicode() < 0x80) {
      QTest::keyClick(box, ch.toLatin1());
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(QString(ch));
      QApplication::sendEvent(box, &commit);
    }
  }
}

TEST(ListOrderTest, HeaderClicksSortBothListsUpThenDownThenBackToTheEnginesOrder) {
  UiHarness ui;
  FourSites(ui);
  auto* all = ui.Get<QTreeView>("超级列表框");
  auto* abnormal = ui.Get<QTreeView>("超级列表框2");
  EXPECT_EQ(all->header()->sortIndicatorSection(), -1);
  EXPECT_EQ(ShownOrder(all), "abcd");
  struct Case {
    int column;
    const char* up;
    const char* down;
  } cases[] = {
      {kColStatus, "dbac", "abdc"},   // 0, 200, 404; 正在访问.. last both ways
      {kColFound, "dabc", "adbc"},    // 3, 12, 找不到, 无查询
      {kColElapsed, "abdc", "dbac"},  // 9 毫秒, 10.08 秒, 1.5 分; empty last
      {kColAddress, "abcd", "dcba"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    ClickHeader(all, c.column);
    EXPECT_EQ(ShownOrder(all), c.up);
    EXPECT_EQ(all->header()->sortIndicatorSection(), c.column);
    EXPECT_EQ(all->header()->sortIndicatorOrder(), Qt::AscendingOrder);
    ClickHeader(all, c.column);
    EXPECT_EQ(ShownOrder(all), c.down);
    EXPECT_EQ(all->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    ClickHeader(all, c.column);
    EXPECT_EQ(ShownOrder(all), "abcd");
    EXPECT_EQ(all->header()->sortIndicatorSection(), -1);
  }

  EXPECT_EQ(ShownOrder(abnormal), "abd");
  ClickHeader(abnormal, kColFound);
  EXPECT_EQ(ShownOrder(abnormal), "dab");
  ClickHeader(abnormal, kColFound);
  EXPECT_EQ(ShownOrder(abnormal), "adb");
  // The header menu's "恢复原顺序" goes back to the engine's order in the abnormal list too.
  bool chose = false;
  QTimer::singleShot(50, [&chose] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      if (action->text() == Q("恢复原顺序")) {
        menu->setActiveAction(action);
        chose = true;
      }
    }
    QTest::keyClick(menu, Qt::Key_Return);
  });
  emit abnormal->header()->customContextMenuRequested(QPoint(10, 5));
  EXPECT_TRUE(chose);
  EXPECT_EQ(ShownOrder(abnormal), "abd");
  EXPECT_EQ(abnormal->header()->sortIndicatorSection(), -1);
}

TEST(ListOrderTest, SortedRowsUpdateLiveAndTheOrderFollowsWithinASecond) {
  UiHarness ui;
  FourSites(ui);
  auto* all = ui.Get<QTreeView>("超级列表框");
  ClickHeader(all, kColStatus);
  ASSERT_EQ(ShownOrder(all), "dbac");
  // d answers now with a 500: its row shows it at once where it is, then moves down.
  ui.Engine().Lists().FinishRow(3, kStateAbnormal, DescribeStatus(500), "3", FormatElapsed(5), 0,
                                true);
  ui.Window().FlushLists();
  EXPECT_EQ(all->model()->index(0, kColStatus).data().toString(), ToQt(DescribeStatus(500)));
  EXPECT_EQ(ShownOrder(all), "dbac");
  EXPECT_TRUE(WaitUntil([all] { return ShownOrder(all) == "badc"; }, 3000)) << ShownOrder(all);
}

TEST(ListOrderTest, CtrlFFiltersByAddressOrStatusAndEscGivesEveryRowBack) {
  UiHarness ui;
  SiteLists& lists = ui.Engine().Lists();
  FourSites(ui);
  lists.AppendRow(T("http://e中文.test/"));
  ui.Window().FlushLists();
  MainWindow& w = ui.Window();
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  auto* all = ui.Get<QTreeView>("超级列表框");
  auto* box = ui.Get<QLineEdit>("筛选框");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isVisible());
  const QString title = all->model()->headerData(kColAddress, Qt::Horizontal).toString();

  QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(box->isVisible());
  EXPECT_TRUE(box->hasFocus());
  // Over the top right of the list, on its header, inside the list.
  EXPECT_TRUE(all->rect().contains(box->geometry())) << box->geometry().x();
  EXPECT_LT(box->geometry().top(), all->header()->geometry().bottom());
  EXPECT_GT(box->geometry().left(), all->width() / 2);

  struct Case {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"中文", "e"},          // Chinese in the address
      {"访问异常", "d"},      // the status text of code 0
      {"NOT", "a"},           // 404's "Not Found", letters without case
      {"B.TEST", "b"},
      {"正在访问", "c"},
      {"nowhere", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    box->clear();
    Type(box, c.typed);
    EXPECT_EQ(box->text(), Q(c.typed));
    EXPECT_EQ(ShownOrder(all), c.shown);
    EXPECT_EQ(all->model()->headerData(kColAddress, Qt::Horizontal).toString(), title);
  }
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_FALSE(box->isVisible());
  EXPECT_TRUE(box->text().isEmpty());
  EXPECT_EQ(ShownOrder(all), "abcde");

  // Opened and left empty, the box goes away when the focus does.
  QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(box->isVisible());
  all->setFocus();
  EXPECT_FALSE(box->isVisible());
}

TEST(ListOrderTest, TheEnginesSelectionAndScrollReachTheirRowsThroughOrderAndFilter) {
  UiHarness ui;
  FourSites(ui);
  MainWindow& w = ui.Window();
  SiteLists& lists = ui.Engine().Lists();
  auto* all = ui.Get<QTreeView>("超级列表框");
  auto* abnormal = ui.Get<QTreeView>("超级列表框2");
  ClickHeader(all, kColAddress);
  ClickHeader(all, kColAddress);  // dcba
  lists.Select(1);                // b
  w.FlushLists();
  EXPECT_EQ(all->currentIndex().row(), 2);
  EXPECT_EQ(all->currentIndex().data().toString(), Q("http://b.test/"));
  w.CopySelected(ListId::kAll);
  EXPECT_EQ(QApplication::clipboard()->text(), Q("http://b.test/"));

  // Filtered out, a row is not selected: the selection stays where it was.
  w.show();
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
  Type(ui.Get<QLineEdit>("筛选框"), "a.test");
  ASSERT_EQ(ShownOrder(all), "a");
  lists.Select(2);  // c, hidden
  w.FlushLists();
  EXPECT_NE(all->currentIndex().data().toString(), Q("http://c.test/"));
  lists.Select(0);
  w.FlushLists();
  EXPECT_EQ(all->currentIndex().data().toString(), Q("http://a.test/"));

  // The abnormal list, sorted, scrolls to the engine's row where it is now.
  ClickHeader(abnormal, kColFound);  // d a b
  const int rowHeight = abnormal->visualRect(abnormal->model()->index(0, 0)).height();
  abnormal->setFixedHeight(abnormal->header()->height() + rowHeight + 8);  // room for one row
  QApplication::processEvents();
  ASSERT_EQ(abnormal->verticalScrollBar()->value(), 0);
  lists.ScrollTo(ListId::kAbnormal, 1);  // b, shown last
  w.FlushLists();
  EXPECT_EQ(abnormal->verticalScrollBar()->value(), 2) << rowHeight;
  EXPECT_EQ(abnormal->indexAt(QPoint(5, rowHeight / 2)).data().toString(), Q("http://b.test/"));
}

TEST(ListOrderTest, TheFormsFaceIsUnchangedWithTheFilterBoxClosed) {
  UiHarness ui;
  MainWindow& w = ui.Window();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  std::map<QWidget*, QRect> before;
  for (QWidget* child : w.findChildren<QWidget*>()) {
    if (child->isVisible()) before[child] = child->geometry();
  }
  auto* box = ui.Get<QLineEdit>("筛选框");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isVisible());
  EXPECT_FALSE(before.count(box));
  EXPECT_EQ(ui.Get<QWidget>("超级列表框")->geometry(), QRect(16, 211, 824, 309));
  EXPECT_EQ(ui.Get<QWidget>("超级列表框2")->geometry(), QRect(16, 528, 824, 184));
  // No arrow in either header before a click.
  for (const char* list : {"超级列表框", "超级列表框2"}) {
    EXPECT_EQ(ui.Get<QTreeView>(list)->header()->sortIndicatorSection(), -1) << list;
  }
  // Opening and closing the box moves nothing.
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(&w, Qt::Key_F, Qt::ControlModifier);
  QTest::keyClick(box, Qt::Key_Escape);
  for (const auto& [child, geometry] : before) {
    EXPECT_EQ(child->geometry(), geometry) << child->objectName().toStdString();
    EXPECT_TRUE(child->isVisible()) << child->objectName().toStdString();
  }
}

}  // namespace
}  // namespace qp::test
