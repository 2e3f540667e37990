#include "engine/site_lists.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "text/literal.h"

namespace qp {
namespace {

class RecordingListener : public ListListener {
 public:
  void ListChanged(ListId list, Change change, int first, int last) override {
    std::lock_guard lock(mutex);
    notes.push_back({list, change, first, last});
  }
  struct Note {
    ListId list;
    Change change;
    int first, last;
  };
  std::mutex mutex;
  std::vector<Note> notes;
};

// Ends a check of `row` the way the site check does: state, texts, then the abnormal list.
void EndCheck(SiteLists& lists, int row, bool ok) {
  lists.SetState(row, ok ? kStateNormal : kStateAbnormal);
  lists.SetText(row, kColStatus, ok ? "200" : "404");
  lists.SetText(row, kColFound, "-");
  lists.SetText(row, kColElapsed, "1 ms");
  lists.UpdateAbnormal(row, ok);
}

TEST(SiteListsTest, NewRowsAndTitles) {
  SiteLists lists;
  EXPECT_EQ(lists.Title(ListId::kAll), QP_T("全部网站"));
  EXPECT_EQ(lists.Title(ListId::kAbnormal), QP_T("不正常网站"));
  int row = lists.AppendRow("a.example");
  EXPECT_EQ(row, 0);
  ReportRow r = lists.Row(ListId::kAll, 0);
  EXPECT_EQ(r.texts[kColAddress], "a.example");
  EXPECT_EQ(r.state, kStateNew);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(AllSitesTitle(12), QP_T("全部网站（12 个）"));
  // Out of range reads are empty and writes are ignored.
  EXPECT_EQ(lists.Text(ListId::kAll, 5, 0), "");
  lists.SetText(5, 1, "x");
  lists.SetState(-1, 1);
  EXPECT_EQ(lists.RowCount(ListId::kAll), 1);
}

TEST(SiteListsTest, AbnormalRowFollowsTheSite) {
  SiteLists lists;
  RecordingListener listener;
  lists.SetListener(&listener);
  lists.AppendRow("a");
  lists.AppendRow("b");

  EndCheck(lists, 1, false);
  ASSERT_EQ(lists.RowCount(ListId::kAbnormal), 1);
  ReportRow ab = lists.Row(ListId::kAbnormal, 0);
  EXPECT_EQ(ab.texts[kColAddress], "b");
  EXPECT_EQ(ab.texts[kColStatus], "404");
  EXPECT_EQ(ab.state, kStateAbnormal);
  EXPECT_EQ(ab.value, 1);  // the all-sites row that added it
  EXPECT_EQ(lists.Title(ListId::kAbnormal), AbnormalTitle(1));
  EXPECT_EQ(lists.ScrolledRow(ListId::kAbnormal), 0);

  // Staying abnormal refreshes the texts without a second row.
  lists.SetText(1, kColElapsed, "2 ms");
  lists.UpdateAbnormal(1, false);
  EXPECT_EQ(lists.RowCount(ListId::kAbnormal), 1);
  EXPECT_EQ(lists.Text(ListId::kAbnormal, 0, kColElapsed), "2 ms");

  // Turning normal removes it and the count drops.
  EndCheck(lists, 1, true);
  EXPECT_EQ(lists.RowCount(ListId::kAbnormal), 0);
  EXPECT_EQ(lists.Title(ListId::kAbnormal), QP_T("不正常网站（0 个）"));

  bool sawInsert = false, sawRemove = false;
  for (const auto& n : listener.notes) {
    if (n.list != ListId::kAbnormal) continue;
    sawInsert |= n.change == ListListener::Change::kInserted;
    sawRemove |= n.change == ListListener::Change::kRemoved;
  }
  EXPECT_TRUE(sawInsert);
  EXPECT_TRUE(sawRemove);
}

TEST(SiteListsTest, FinishRowWritesTheVerdictAndTheAbnormalListInOneStep) {
  SiteLists lists;
  lists.AppendRow("a");
  lists.SetState(0, kStateChecking);
  ReportRow written = lists.FinishRow(0, kStateAbnormal, "404", "-", "1 ms", 77, true);
  EXPECT_EQ(written.state, kStateAbnormal);
  EXPECT_EQ(written.value, 77);
  EXPECT_EQ(written.texts[kColStatus], "404");
  EXPECT_EQ(lists.RowCount(ListId::kAbnormal), 1);
  EXPECT_EQ(lists.Text(ListId::kAbnormal, 0, kColStatus), "404");
  // Without the abnormal update (a site that stays normal) the abnormal list is not touched.
  lists.FinishRow(0, kStateNormal, "200", "-", "1 ms", 78, false);
  EXPECT_EQ(lists.RowCount(ListId::kAbnormal), 1);
  lists.FinishRow(0, kStateNormal, "200", "-", "1 ms", 79, true);
  EXPECT_EQ(lists.RowCount(ListId::kAbnormal), 0);
}

TEST(SiteListsTest, DuplicateAddressesShareOneAbnormalRow) {
  SiteLists lists;
  lists.AppendRow("same");
  lists.AppendRow("same");
  EndCheck(lists, 0, false);
  EndCheck(lists, 1, false);
  EXPECT_EQ(lists.RowCount(ListId::kAbnormal), 1);
  EndCheck(lists, 1, true);  // the check that ends last decides
  EXPECT_EQ(lists.RowCount(ListId::kAbnormal), 0);
}

TEST(SiteListsTest, ConcurrentChecksKeepTheAbnormalListConsistent) {
  // Many threads turning distinct sites abnormal and normal again: the title count must always
  // match the rows, and no address may appear twice.
  SiteLists lists;
  constexpr int kSites = 64;
  for (int i = 0; i < kSites; ++i) lists.AppendRow("site" + std::to_string(i));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&lists, t] {
      for (int round = 0; round < 200; ++round) {
        for (int row = t; row < kSites; row += 8) EndCheck(lists, row, round % 2 == 1 && row % 3);
      }
    });
  }
  for (auto& th : threads) th.join();
  int expected = 0;
  for (int row = 0; row < kSites; ++row) expected += (row % 3) ? 0 : 1;
  EXPECT_EQ(lists.RowCount(ListId::kAbnormal), expected);
  EXPECT_EQ(lists.Title(ListId::kAbnormal), AbnormalTitle(expected));
  std::set<std::string> seen;
  for (int i = 0; i < lists.RowCount(ListId::kAbnormal); ++i) {
    EXPECT_TRUE(seen.insert(lists.Text(ListId::kAbnormal, i, 0)).second);
  }
}

}  // namespace
}  // namespace qp
