#include "notify/change_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qp {
namespace {

// A scenario: checks at given seconds ("+" normal, "-" abnormal, per row), and the digests that
// came out of collecting after every step, written compactly:
//   changes[1:down,2:up]   storm(turned 12 of 20)   storm-over[3:down]
struct Step {
  int64_t second;
  std::string verdicts;  // one character per row: '+', '-', or '.' for not checked this time
};

std::string Walk(const NotifyRules& rules, int sites, const std::vector<Step>& steps,
                int64_t endSecond) {
  ChangeWatch watch(rules, sites);
  std::string said;
  auto collect = [&](int64_t second) {
    for (const Digest& d : watch.Collect(second * 1000)) {
      if (!said.empty()) said += ' ';
      if (d.kind == DigestKind::kStorm) {
        said += "storm(turned " + std::to_string(d.turnedAbnormal) + " of " +
                std::to_string(d.checked) + ")";
        continue;
      }
      said += d.kind == DigestKind::kChanges ? "changes[" : "storm-over[";
      for (size_t i = 0; i < d.changes.size(); ++i) {
        if (i) said += ',';
        said += d.changes[i].address + ":" + (d.changes[i].up ? "up" : "down");
      }
      if (d.moreChanges) said += ",+" + std::to_string(d.moreChanges);
      said += "]";
    }
  };
  for (const Step& step : steps) {
    collect(step.second);
    for (size_t row = 0; row < step.verdicts.size(); ++row) {
      if (step.verdicts[row] == '.') continue;
      Verdict v;
      v.row = static_cast<int>(row);
      v.address = std::to_string(row);
      v.ok = step.verdicts[row] == '+';
      v.reason = v.ok ? "" : "refused";
      v.timeMs = step.second * 1000;
      watch.Observe(v);
    }
  }
  for (int64_t s = steps.empty() ? 0 : steps.back().second; s <= endSecond; ++s) collect(s);
  return said;
}

TEST(ChangeWatchTest, ConfirmationAndDigests) {
  NotifyRules rules;  // down after 2, up after 1, 30 s windows
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string expected;
  } cases[] = {
      {"the first check only sets the state", {{0, "+-"}}, ""},
      {"one abnormal check is not yet down", {{0, "++"}, {60, "-+"}}, ""},
      {"two in a row are", {{0, "++"}, {60, "-+"}, {120, "-+"}}, "changes[0:down]"},
      {"a normal check between starts again", {{0, "+"}, {60, "-"}, {120, "+"}, {180, "-"}}, ""},
      {"up after one normal check", {{0, "-"}, {60, "+"}}, "changes[0:up]"},
      {"changes within a window go out together",
       {{0, "+++"}, {60, "--+"}, {70, "--+"}, {75, "-.-"}, {80, "..-"}},
       "changes[0:down,1:down,2:down]"},
      {"down and back within one window tells nothing",
       {{0, "++"}, {60, "-+"}, {61, "-+"}, {70, "++"}}, ""},
      {"windows apart are digests apart",
       {{0, "++"}, {60, "-+"}, {61, "-+"}, {120, "+-"}, {121, "+-"}},
       "changes[0:down] changes[0:up,1:down]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Walk(rules, 3, c.steps, 400), c.expected) << c.name;
  }
}

TEST(ChangeWatchTest, DownAtStartWhenAsked) {
  NotifyRules rules;
  rules.downAtStart = true;
  EXPECT_EQ(Walk(rules, 3, {{0, "+-+"}}, 100), "changes[1:down]");
  rules.confirmDown = 3;
  EXPECT_EQ(Walk(rules, 2, {{0, "++"}, {10, "-+"}, {20, "-+"}}, 100), "");
  EXPECT_EQ(Walk(rules, 2, {{0, "++"}, {10, "-+"}, {20, "-+"}, {30, "-+"}}, 100), "changes[0:down]");
}

TEST(ChangeWatchTest, StormGuard) {
  NotifyRules rules;
  const std::string up20(20, '+');
  const std::string down11 = std::string(11, '-') + std::string(9, '+');
  const std::string down10 = std::string(10, '-') + std::string(10, '+');
  // 11 of 20 turn abnormal in one window: one storm message, no per-site ones, while it lasts.
  EXPECT_EQ(Walk(rules, 20, {{0, up20}, {60, down11}, {70, down11}, {200, down11}}, 300),
            "storm(turned 11 of 20)");
  // Exactly half is not more than half.
  EXPECT_EQ(Walk(rules, 20, {{0, up20}, {60, down10}, {70, down10}}, 300),
            "changes[0:down,1:down,2:down,3:down,4:down,5:down,6:down,7:down,8:down,9:down]");
  // Under 10 sites never make a storm, even all of them.
  EXPECT_EQ(Walk(rules, 9, {{0, std::string(9, '+')}, {60, std::string(9, '-')},
                           {61, std::string(9, '-')}}, 300),
            "changes[0:down,1:down,2:down,3:down,4:down,5:down,6:down,7:down,8:down]");
  // When the share drops, the sites whose state differs from what was last told are named.
  const std::string oneStaysDown = "-" + std::string(19, '+');
  EXPECT_EQ(Walk(rules, 20, {{0, up20}, {60, down11}, {70, down11}, {200, oneStaysDown},
                            {201, oneStaysDown}}, 400),
            "storm(turned 11 of 20) storm-over[0:down]");
}

TEST(ChangeWatchTest, CanariesDecideTheStorm) {
  NotifyRules rules;
  rules.canaries = {"0"};
  const std::string up20(20, '+');
  // The canary works: 15 sites failing are 15 sites down, not a storm.
  const std::string canaryUp = "+" + std::string(15, '-') + std::string(4, '+');
  const std::string said = Walk(rules, 20, {{0, up20}, {60, canaryUp}, {61, canaryUp}}, 300);
  EXPECT_TRUE(said.starts_with("changes[1:down,")) << said;
  // The canary fails with them: a storm, even under the share.
  const std::string canaryDown = "--" + std::string(18, '+');
  EXPECT_EQ(Walk(rules, 20, {{0, up20}, {60, canaryDown}, {61, canaryDown}}, 300),
            "storm(turned 2 of 20)");
}

TEST(ChangeWatchTest, ADigestListsAtMostItsShareAndCountsTheRest) {
  NotifyRules rules;
  rules.canaries = {"0"};  // stays up, so that all the others failing is no storm
  const int sites = kMaxListedChanges + 6;
  ChangeWatch watch(rules, sites);
  for (int round = 0; round < 3; ++round) {
    for (int row = 0; row < sites; ++row) {
      Verdict v;
      v.row = row;
      v.address = std::to_string(row);
      v.ok = round == 0 || row == 0;
      v.timeMs = round * 1000;
      watch.Observe(v);
    }
  }
  const std::vector<Digest> digests = watch.Collect(60000);
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(digests[0].changes.size(), static_cast<size_t>(kMaxListedChanges));
  EXPECT_EQ(digests[0].moreChanges, 5);
  EXPECT_EQ(digests[0].changes[0].sinceMs, 1000);  // the first abnormal check of the run
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

TEST(ChangeWatchTest, ARowOfAnotherListStartsAfresh) {
  // The window's second run over another list reuses the row numbers.
  ChangeWatch watch(NotifyRules{}, 0);
  auto check = [&](int row, const char* address, bool ok, int64_t second) {
    Verdict v;
    v.row = row;
    v.address = address;
    v.ok = ok;
    v.timeMs = second * 1000;
    watch.Observe(v);
  };
  check(0, "http://a.test/", true, 0);
  check(3, "http://d.test/", true, 0);  // past the first guess of 0 rows
  check(0, "http://b.test/", false, 60);  // b's first check: its starting state
  check(0, "http://b.test/", false, 61);
  check(3, "http://d.test/", false, 62);
  check(3, "http://d.test/", false, 63);
  const std::vector<Digest> digests = watch.Collect(200000);
  ASSERT_EQ(digests.size(), 1u);
  ASSERT_EQ(digests[0].changes.size(), 1u);
  EXPECT_EQ(digests[0].changes[0].address, "http://d.test/");
  EXPECT_EQ(digests[0].checked, 2);
  EXPECT_EQ(digests[0].abnormal, 2);
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

TEST(ChangeWatchTest, StormsAreMadeOfSitesThatWereWorking) {
  NotifyRules rules;
  // Fifteen of twenty dead from the start: no storm at the start, and a real failure later is
  // told as itself.
  const std::string deadFromStart = std::string(15, '-') + std::string(5, '+');
  const std::string oneMore = std::string(16, '-') + std::string(4, '+');
  EXPECT_EQ(Walk(rules, 20, {{0, deadFromStart}, {60, oneMore}, {61, oneMore}}, 300),
            "changes[15:down]");
  // An outage that reaches the sites over more than one window, as a pass over a long list
  // does: the first windows' sites are told, then the storm is seen and holds the rest.
  const std::string up30(30, '+');
  const std::string first8 = std::string(8, '-') + std::string(22, '+');
  const std::string next8 = std::string(16, '-') + std::string(14, '+');
  EXPECT_EQ(Walk(rules, 30, {{0, up30}, {60, first8}, {61, first8}, {100, next8}, {101, next8}},
                 300),
            "changes[0:down,1:down,2:down,3:down,4:down,5:down,6:down,7:down] "
            "storm(turned 16 of 30)");
}

TEST(ChangeWatchTest, ShorterListsAndNewRulesKeepTheCountsRight) {
  NotifyRules rules;
  rules.canaries = {"c"};
  ChangeWatch watch(rules, 0);
  auto check = [&](int row, const std::string& address, bool ok, int64_t second, int rows) {
    Verdict v;
    v.row = row;
    v.address = address;
    v.ok = ok;
    v.timeMs = second * 1000;
    v.rows = rows;
    watch.Observe(v);
  };
  // The first list: its canary at row 5, failing.
  for (int row = 0; row < 6; ++row) check(row, row == 5 ? "c" : std::to_string(row), true, 0, 6);
  check(5, "c", false, 10, 6);
  // The next run is over two rows without the canary: the canary is forgotten, so a failing
  // site is a site down, not a storm.
  check(0, "x", true, 20, 2);
  check(1, "y", true, 20, 2);
  check(0, "x", false, 30, 2);
  check(0, "x", false, 31, 2);
  std::vector<Digest> digests = watch.Collect(100000);
  ASSERT_EQ(digests.size(), 1u);
  EXPECT_EQ(digests[0].kind, DigestKind::kChanges);
  EXPECT_EQ(digests[0].checked, 2);
  EXPECT_EQ(digests[0].abnormal, 1);
  // New settings keep what is known: the recovery of a site told down is still told.
  rules.windowMs = 5000;
  watch.SetRules(rules);
  check(0, "x", true, 200, 2);
  digests = watch.Collect(206000);
  ASSERT_EQ(digests.size(), 1u);
  ASSERT_EQ(digests[0].changes.size(), 1u);
  EXPECT_TRUE(digests[0].changes[0].up);
}

}  // namespace
}  // namespace qp
