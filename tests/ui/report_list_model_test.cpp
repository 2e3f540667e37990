/*
 * Tests ListFeed and its two ReportListModels (all sites and abnormal). Edits to SiteLists reach a
 * model only at Flush, gathered into as few signals as possible. A fresh fill arrives as one
 * reset, cell edits as one dataChanged, and abnormal rows come and go as row insertions and
 * removals. Fatal item-model testers check every signal against the model's counts. Rows finished
 * with a CheckRecord feed the reason column and the status tooltip.
 */
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <atomic>
#include <random>
#include <thread>

#include "text/literal.h"
#include "ui/qt_text.h"
#include "ui/report_list_model.h"

namespace qp {
namespace {

class ReportListModelTest : public ::testing::Test {
 protected:
  SiteLists lists_;
  // A period that never fires: the tests flush by hand.
  ListFeed feed_{lists_, 1000000};
  // Declared after feed_, so the models exist when the testers attach to them.
  QAbstractItemModelTester allTester_{&feed_.Model(ListId::kAll),
                                      QAbstractItemModelTester::FailureReportingMode::Fatal};
  QAbstractItemModelTester abnormalTester_{
      &feed_.Model(ListId::kAbnormal), QAbstractItemModelTester::FailureReportingMode::Fatal};
};

TEST_F(ReportListModelTest, ChangesReachTheViewOnlyAtAFlushAndInOneBatch) {
  ReportListModel& all = feed_.Model(ListId::kAll);
  for (int i = 0; i < 1000; ++i) lists_.AppendRow("http://site" + std::to_string(i) + "/");
  EXPECT_EQ(all.rowCount(), 0);  // nothing until the flush
  QSignalSpy resets(&all, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&all, &QAbstractItemModel::dataChanged);
  feed_.Flush();
  EXPECT_EQ(all.rowCount(), 1000);
  // 1000 appends before the first flush arrive as a single reset, not 1000 insertions.
  EXPECT_EQ(resets.count(), 1);

  for (int row : {7, 500, 42}) {
    lists_.SetText(row, kColStatus, "x");
    lists_.SetState(row, kStateAbnormal);
  }
  feed_.Flush();
  // Rows 7, 500 and 42 are gathered into one range from the lowest, 7, to the highest, 500; 42
  // lies inside it.
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 7);
  EXPECT_EQ(changed[0][1].value<QModelIndex>().row(), 500);
  EXPECT_EQ(resets.count(), 1);
  feed_.Flush();  // nothing recorded: nothing sent
  EXPECT_EQ(changed.count(), 1);

  EXPECT_EQ(all.data(all.index(500, kColStatus)).toString(), QStringLiteral("x"));
  EXPECT_FALSE(all.data(all.index(500, kColAddress), Qt::DecorationRole).isNull());
  // Row 500 was set abnormal and has an icon; row 501 was never changed and has none.
  EXPECT_TRUE(all.data(all.index(501, kColAddress), Qt::DecorationRole).isNull());  // state 3
}

TEST_F(ReportListModelTest, AbnormalRowsArriveAndLeaveAsRowsNotAsResets) {
  ReportListModel& abnormal = feed_.Model(ListId::kAbnormal);
  for (const char* address : {"a", "b", "c", "d", "e"}) lists_.AppendRow(address);
  QSignalSpy inserted(&abnormal, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(&abnormal, &QAbstractItemModel::rowsRemoved);
  QSignalSpy resets(&abnormal, &QAbstractItemModel::modelReset);
  QSignalSpy header(&abnormal, &QAbstractItemModel::headerDataChanged);
  for (int row = 0; row < 4; ++row) lists_.UpdateAbnormal(row, false);
  feed_.Flush();
  // Four adjacent rows added in one flush make one insertion.
  EXPECT_EQ(inserted.count(), 1);  // one batch: rows 0..3
  EXPECT_EQ(abnormal.rowCount(), 4);

  // b recovers, a fails again (refreshed in place), b fails once more (back at the end), e fails.
  lists_.UpdateAbnormal(1, true);
  lists_.SetText(0, kColStatus, "again");
  lists_.UpdateAbnormal(0, false);
  lists_.UpdateAbnormal(1, false);
  lists_.UpdateAbnormal(4, false);
  lists_.UpdateAbnormal(3, true);
  feed_.Flush();
  EXPECT_EQ(resets.count(), 0);
  EXPECT_EQ(removed.count(), 2);  // b and d
  EXPECT_GE(header.count(), 1);
  // 4 rows, minus b and d, plus b again and e, leaves 4; the header counts them.
  ASSERT_EQ(abnormal.rowCount(), 4);
  const char* expected[] = {"a", "c", "b", "e"};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(abnormal.data(abnormal.index(row, 0)).toString(), QString(expected[row]));
  }
  EXPECT_EQ(abnormal.data(abnormal.index(0, kColStatus)).toString(), QStringLiteral("again"));
  EXPECT_EQ(abnormal.headerData(0, Qt::Horizontal).toString(),
            QString::fromUtf8("不正常网站（4 个）"));
}

// Checks on many threads while the view is flushed: the model's counts always agree with the
// signals it sent (the tester aborts otherwise) and end equal to the lists.
TEST_F(ReportListModelTest, StaysConsistentWhileChecksOnOtherThreadsChangeTheLists) {
  const int rows = 2000;
  // i % 300 repeats addresses, so many rows share one.
  for (int i = 0; i < rows; ++i) lists_.AppendRow("http://s" + std::to_string(i % 300) + "/");
  std::atomic<bool> done{false};
  std::vector<std::thread> checks;
  for (int t = 0; t < 4; ++t) {
    checks.emplace_back([this, t, &done] {
      // Seeded by the thread index, so each run makes the same sequence.
      std::mt19937 random(t);
      for (int i = 0; i < 20000; ++i) {
        const int row = static_cast<int>(random() % rows);
        lists_.SetState(row, kStateChecking);
        lists_.SetText(row, kColElapsed, "1");
        const bool ok = random() % 2;
        lists_.SetState(row, ok ? kStateNormal : kStateAbnormal);
        lists_.UpdateAbnormal(row, ok);
      }
    });
  }
  // done is set only after every check thread has ended, so the loop keeps flushing and reading
  // throughout.
  std::thread joiner([&] {
    for (auto& c : checks) c.join();
    done = true;
  });
  while (!done) {
    feed_.Flush();
    // Reading as a view does, while the lists change underneath.
    ReportListModel& abnormal = feed_.Model(ListId::kAbnormal);
    for (int row = 0; row < abnormal.rowCount(); ++row) abnormal.data(abnormal.index(row, 0));
  }
  joiner.join();
  // The last flush, after all writers stop, brings both models to the final state of the lists.
  feed_.Flush();
  EXPECT_EQ(feed_.Model(ListId::kAll).rowCount(), rows);
  EXPECT_EQ(feed_.Model(ListId::kAbnormal).rowCount(), lists_.RowCount(ListId::kAbnormal));
}

TEST_F(ReportListModelTest, TheReasonColumnAndTooltipComeFromTheRowsRecord) {
  ReportListModel& all = feed_.Model(ListId::kAll);
  ReportListModel& abnormal = feed_.Model(ListId::kAbnormal);
  lists_.AppendRow("http://a/");
  lists_.AppendRow("http://b/");
  lists_.AppendRow("http://new/");
  CheckRecord expired;
  expired.reason = CheckReason::kTls;
  expired.tls = TlsCause::kExpired;
  expired.detail = "SSL certificate problem: certificate has expired";
  expired.ip = "127.0.0.1:443";
  expired.timings = {1, 2, -1, -1, 9};
  expired.attempts = 4;
  lists_.FinishRow(0, kStateAbnormal, "0|x", QP_T("无查询"), "1", 0, true, &expired);
  CheckRecord fine;
  fine.timings = {1, 2, -1, 30, 31};
  fine.attempts = 1;
  lists_.FinishRow(1, kStateNormal, "200|y", QP_T("无查询"), "1", 0, true, &fine);
  feed_.Flush();

  // The reason column comes after the kColumnCount columns, adding one.
  EXPECT_EQ(all.columnCount(), kColumnCount + 1);
  EXPECT_EQ(all.headerData(kColReason, Qt::Horizontal).toString(), QString::fromUtf8("原因"));
  EXPECT_EQ(all.data(all.index(0, kColReason)).toString(), QString::fromUtf8("证书已过期"));
  // Reason text appears only for the row whose record gives a reason.
  EXPECT_TRUE(all.data(all.index(1, kColReason)).isNull());  // normal: nothing to say
  EXPECT_TRUE(all.data(all.index(2, kColReason)).isNull());  // never checked
  const QString tip = all.data(all.index(0, kColStatus), Qt::ToolTipRole).toString();
  // The tooltip starts with the reason, then the record's detail on the next line, and also
  // carries the address used and the attempt count.
  EXPECT_TRUE(tip.startsWith(QString::fromUtf8("证书已过期\nSSL certificate problem"))) << tip.toStdString();
  EXPECT_TRUE(tip.contains("127.0.0.1:443")) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QString::fromUtf8("尝试次数：4"))) << tip.toStdString();
  EXPECT_TRUE(all.data(all.index(1, kColStatus), Qt::ToolTipRole).toString().startsWith(QString::fromUtf8("正常")));
  // The seed's columns read as they did.
  EXPECT_EQ(all.data(all.index(0, kColStatus)).toString(), QStringLiteral("0|x"));
  // The abnormal list's row shows the record of the all-sites row that added it.
  ASSERT_EQ(abnormal.rowCount(), 1);
  // Row 0 entered the abnormal list when it finished abnormal, and its reason reads the same
  // there.
  EXPECT_EQ(abnormal.data(abnormal.index(0, kColReason)).toString(), QString::fromUtf8("证书已过期"));
}

}  // namespace
}  // namespace qp
