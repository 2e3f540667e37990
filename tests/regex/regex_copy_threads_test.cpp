// Copies of one RegexObject share the compiled pattern and the match collection; each copy may
// be used on a thread of its own.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "regex/regex_object.h"
#include "text/literal.h"

namespace qp {
namespace {

TEST(RegexCopyThreadsTest, CopiesWorkOnTheirOwnThreads) {
  RegexObject original;
  ASSERT_TRUE(original.Compile(QP_T("(\\d+)号")));
  ASSERT_EQ(original.Execute(QP_T("1号 22号")), 2);

  constexpr int kThreads = 4;
  std::vector<RegexObject> copies(kThreads, original);
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      RegexObject& re = copies[static_cast<size_t>(t)];
      for (int round = 0; round < 200; ++round) {
        // The shared collection, read while other copies replace theirs.
        if (re.SubMatchText(2, 1) != "22") ++failures[static_cast<size_t>(t)];
        RegexObject mine = re;
        const std::string n = std::to_string(t * 1000 + round);
        if (mine.Execute(QP_T("第") + n + QP_T("号")) != 1 || mine.SubMatchText(1, 1) != n)
          ++failures[static_cast<size_t>(t)];
        if (mine.Replace(n + QP_T("号"), "<$1>") != "<" + n + ">") ++failures[static_cast<size_t>(t)];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << t;
  EXPECT_EQ(original.MatchText(2), QP_T("22号"));
}

}  // namespace
}  // namespace qp
