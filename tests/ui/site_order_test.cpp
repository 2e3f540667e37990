/*
 * Tests SiteOrderProxy over the list model that a ListFeed builds from SiteLists. It covers what
 * each column's sort means in both directions, and the return to entry order. It also covers live
 * cell updates whose re-sort waits for the proxy's refresh, the text filter and its row mapping,
 * and keys that survive rows leaving and entering the abnormal list. The fixture writes rows into
 * lists_ and pushes them to the model with feed_.Flush(). Each proxy is built on feed_.Model after
 * that flush, and a QAbstractItemModelTester watches it.
 */
#include "ui/site_order.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <string>
#include <vector>

#include "text/elapsed_text.h"
#include "text/literal.h"
#include "text/status_codes.h"
#include "ui/qt_text.h"
#include "ui/report_list_model.h"

namespace qp {
namespace {

// Reads a UTF-8 literal into a QString and converts it back with FromQt, so the Chinese test texts
// pass through FromQt like any text that comes from Qt.
std::string T(const char* utf8) { return FromQt(QString::fromUtf8(utf8)); }

class SiteOrderTest : public ::testing::Test {
 protected:
  // Rows "r0", "r1", ... with `texts` in `column`; an address column gets the texts as addresses.
  void Fill(int column, const std::vector<std::string>& texts) {
    for (size_t i = 0; i < texts.size(); ++i) {
      // Piece by piece: GCC 12 misreads a literal joined to a temporary in a Release build.
      std::string row = "r";
      row += std::to_string(i);
      // The address column is filled by AppendRow itself. Any other column still needs an address,
      // so row i gets "ri" and its text goes in with SetText.
      lists_.AppendRow(column == kColAddress ? texts[i] : row);
      if (column != kColAddress) lists_.SetText(static_cast<int>(i), column, texts[i]);
    }
    // One flush after all rows. The feed's period is too long for it to flush on its own, so
    // without this the model stays empty.
    feed_.Flush();
  }
  // The source rows in the order the view shows them.
  std::vector<int> Shown(const SiteOrderProxy& proxy) const {
    std::vector<int> rows;
    // SourceRow maps each view row to its model row, so the result lists entry indices in display
    // order.
    for (int row = 0; row < proxy.rowCount(); ++row) rows.push_back(proxy.SourceRow(row));
    return rows;
  }

  SiteLists lists_;
  ListFeed feed_{lists_, 1000000};  // flushed by hand
};

TEST_F(SiteOrderTest, EachColumnSortsByWhatItsTextsMeanInBothDirections) {
  // ascending and descending hold entry indices in display order. For status, codes 0, 200, 302,
  // 404 and 1000 (entries 2, 4, 7, 0, 6) ascend and then reverse. The codeless entries 1, 5, 3
  // stay last, in the same order, both ways.
  struct Case {
    const char* what;
    int column;
    std::vector<std::string> texts;
    std::vector<int> ascending;
    std::vector<int> descending;
  } cases[] = {
      {"addresses as text, letters without case, Chinese after ASCII",
       kColAddress,
       {"http://b.test/", "HTTP://A.test/", T("http://中文.test/"), "http://c.test/"},
       {1, 0, 3, 2},
       {2, 3, 0, 1}},
      {"status by its code, rows without a code last either way",
       kColStatus,
       {DescribeStatus(404), T("正在访问.."), DescribeStatus(0), "", DescribeStatus(200),
        T("无查询"), DescribeStatus(1000), DescribeStatus(302)},
       {2, 4, 7, 0, 6, 1, 5, 3},
       {6, 0, 7, 4, 2, 1, 5, 3}},
      {"found position as a number, then 找不到, then 无查询",
       kColFound,
       {"12", T("无查询"), "3", T("找不到"), "100", "", "0"},
       {6, 2, 0, 4, 3, 1, 5},
       {4, 0, 2, 6, 3, 1, 5}},
      {"time as a duration: 毫秒 below 秒 below 分 whatever the digits",
       kColElapsed,
       {FormatElapsed(10080), FormatElapsed(9), FormatElapsed(90000), "", FormatElapsed(999),
        FormatElapsed(2000), FormatElapsed(86400000)},
       {1, 4, 5, 0, 2, 6, 3},
       {6, 2, 0, 5, 4, 1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty list, because Fill numbers entries from 0 and the
    // expectations index from 0.
    lists_.RemoveAllRows(ListId::kAll);
    Fill(c.column, c.texts);
    SiteOrderProxy proxy(feed_.Model(ListId::kAll));
    // Fatal mode stops the test at the first inconsistency the tester sees in the proxy's signals
    // or indices during the sorts.
    QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    proxy.sort(c.column, Qt::AscendingOrder);
    // Found compares numbers, not texts, so "100" comes after "12": 0, 3, 12, 100 are entries 6,
    // 2, 0, 4.
    EXPECT_EQ(Shown(proxy), c.ascending);
    proxy.sort(c.column, Qt::DescendingOrder);
    // Descending reverses only the rows that have a value. Empty, 找不到 and 无查询 keep their tail
    // order both ways. The address column reverses wholly, which puts the Chinese address first.
    EXPECT_EQ(Shown(proxy), c.descending);
    // Column -1 turns sorting off, and the proxy must then show the entries as entered.
    proxy.sort(-1);
    std::vector<int> entered(c.texts.size());
    for (size_t i = 0; i < entered.size(); ++i) entered[i] = static_cast<int>(i);
    EXPECT_EQ(Shown(proxy), entered);
  }
}

TEST_F(SiteOrderTest, CellsUpdateLiveAndTheOrderFollowsOnlyAtTheRefresh) {
  Fill(kColStatus, {DescribeStatus(200), DescribeStatus(404), DescribeStatus(302)});
  // The second argument sets the refresh period that batches re-sorts. 50 here, so the re-sort
  // lands well within the waits below.
  SiteOrderProxy proxy(feed_.Model(ListId::kAll), 50);
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  proxy.sort(kColStatus, Qt::AscendingOrder);
  ASSERT_EQ(Shown(proxy), (std::vector<int>{0, 2, 1}));
  // Counting layoutChanged tells re-sorts apart from in-place data updates.
  QSignalSpy layouts(&proxy, &QAbstractItemModel::layoutChanged);

  // Row 0 becomes a 500: its cell shows the new text at once, in its old place.
  lists_.SetText(0, kColStatus, DescribeStatus(500));
  feed_.Flush();
  EXPECT_EQ(proxy.index(0, kColStatus).data().toString(), ToQt(DescribeStatus(500)));
  EXPECT_EQ(Shown(proxy), (std::vector<int>{0, 2, 1}));
  EXPECT_EQ(layouts.count(), 0);
  // Many changes within one refresh period make one re-sort.
  for (int i = 0; i < 20; ++i) {
    // The last write (i = 19) leaves 403, so the re-sorted order is 302, 403, 500: entries 2, 1,
    // 0.
    lists_.SetText(1, kColStatus, DescribeStatus(i % 2 == 0 ? 404 : 403));
    feed_.Flush();
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return layouts.count() > 0; }, 2000));
  EXPECT_EQ(Shown(proxy), (std::vector<int>{2, 1, 0}));
  // Waiting several refresh periods more proves the twenty flushes produced exactly one
  // layoutChanged.
  QTest::qWait(150);
  EXPECT_EQ(layouts.count(), 1);
}

TEST_F(SiteOrderTest, TheFilterMatchesAddressOrStatusWithoutCaseAndChineseToo) {
  const std::vector<std::string> addresses = {"http://Alpha.test/", T("http://中文.test/"),
                                              "http://beta.test/"};
  Fill(kColAddress, addresses);
  lists_.SetText(0, kColStatus, DescribeStatus(200));
  lists_.SetText(1, kColStatus, DescribeStatus(0));
  lists_.SetText(2, kColStatus, T("正在访问.."));
  feed_.Flush();
  SiteOrderProxy proxy(feed_.Model(ListId::kAll));
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  struct Case {
    const char* typed;
    std::vector<int> shown;
  } cases[] = {
      {"ALPHA", {0}},         {"中文", {1}},          {"访问异常", {1}},   {"OK", {0}},
      {"正在", {2}},          {".test/", {0, 1, 2}},   {"gamma", {}},       {"", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    proxy.FilterBy(FromQt(QString::fromUtf8(c.typed)));
    EXPECT_EQ(Shown(proxy), c.shown);
  }
  // With a filter and an order both on, the engine's rows map to where they are, or nowhere.
  proxy.FilterBy("http");
  proxy.sort(kColAddress, Qt::DescendingOrder);
  // Descending by address without case: the Chinese address first (it sorts after ASCII
  // ascending), then beta, then Alpha.
  EXPECT_EQ(Shown(proxy), (std::vector<int>{1, 2, 0}));
  proxy.FilterBy("a.test");  // alpha and beta
  // Entries 0 and 2 remain, still descending, so entry 2 is view row 0 and entry 0 is view row 1.
  // The filtered-out entry 1 and view row 5, past the end, both give -1.
  EXPECT_EQ(proxy.ViewRow(2), 0);
  EXPECT_EQ(proxy.ViewRow(0), 1);
  EXPECT_EQ(proxy.ViewRow(1), -1);
  EXPECT_EQ(proxy.SourceRow(5), -1);
}

TEST_F(SiteOrderTest, TheAbnormalListKeepsEachRowsKeyAsRowsComeAndGo) {
  for (const char* address : {"a", "b", "c", "d"}) lists_.AppendRow(address);
  const char* found[] = {"40", "10", "30", "20"};
  // Only a, b and c finish as abnormal, with found 40, 10 and 30. d stays out for now.
  for (int row = 0; row < 3; ++row) {
    lists_.FinishRow(row, kStateAbnormal, DescribeStatus(404), found[row], "1", 0, true);
  }
  feed_.Flush();
  ReportListModel& abnormal = feed_.Model(ListId::kAbnormal);
  // A period of 1000000 keeps the timer from refreshing, so only Refresh below reorders.
  SiteOrderProxy proxy(abnormal, 1000000);
  QAbstractItemModelTester tester(&proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const auto shownAddresses = [&] {
    std::string order;
    // Reads addresses through the abnormal model, showing which site each view row holds as rows
    // move.
    for (int row = 0; row < proxy.rowCount(); ++row) order += abnormal.Address(proxy.SourceRow(row));
    return order;
  };
  proxy.sort(kColFound, Qt::AscendingOrder);
  // By found ascending: b (10), c (30), a (40).
  EXPECT_EQ(shownAddresses(), "bca");
  // "a" recovers and leaves, "d" arrives: until the refresh the rows keep their places and the
  // newcomer waits at the end; then the order is whole again.
  lists_.FinishRow(0, kStateNormal, DescribeStatus(200), found[0], "1", 0, true);
  lists_.FinishRow(3, kStateAbnormal, DescribeStatus(404), found[3], "1", 0, true);
  feed_.Flush();
  EXPECT_EQ(shownAddresses(), "bcd");
  proxy.Refresh();
  // Refresh places d's 20 between b's 10 and c's 30.
  EXPECT_EQ(shownAddresses(), "bdc");
  proxy.sort(kColFound, Qt::DescendingOrder);
  // Descending: c (30), d (20), b (10).
  EXPECT_EQ(shownAddresses(), "cdb");
}

}  // namespace
}  // namespace qp
