#include "engine/site_shard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/run_loop.h"
#include "text/literal.h"

namespace qp {
namespace {

TEST(SiteShardTest, HashIsFnv1a64) {
  // The published FNV-1a 64 test values: the rule in the documentation must be the one computed.
  EXPECT_EQ(AddressHash(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(AddressHash("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(AddressHash("foobar"), 0x85944171f73967e8ULL);
}

TEST(SiteShardTest, ShardsSplitTheListWithoutOverlapOrGap) {
  std::string list;
  std::vector<std::string> all;
  for (int i = 0; i < 1000; ++i) {
    const std::string address = "http://site" + std::to_string(i) + ".test/";
    all.push_back(address);
    list += (i % 3 == 0 ? "  " : "") + address + (i % 5 == 0 ? "|" : "\r\n");
  }
  for (int shards : {1, 2, 3, 7}) {
    std::multiset<std::string> seen;
    for (int shard = 1; shard <= shards; ++shard) {
      const std::vector<std::string> kept = SiteAddresses(KeepShard(list, shard, shards));
      // No shard is empty or nearly so with 1,000 sites.
      EXPECT_GT(kept.size(), 1000u / shards / 2) << shard << "/" << shards;
      for (const std::string& address : kept) {
        EXPECT_EQ(ShardOfAddress(address, shards), shard);
        seen.insert(address);
      }
    }
    EXPECT_EQ(seen, std::multiset<std::string>(all.begin(), all.end())) << shards;
  }
}

TEST(SiteShardTest, HashIsOfTheTrimmedUtf8Form) {
  // A list saved as GBK (the system's text) and one saved as UTF-8 must split alike, and blanks
  // around an address must not move it.
  const std::string gbkList = QP_T("  http://例子.test/  \r\nhttp://b.test/");
  const std::string utf8Address = "http://例子.test/";
  const int shard = ShardOfAddress(utf8Address, 5);
  const std::vector<std::string> kept = SiteAddresses(KeepShard(gbkList, shard, 5));
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.front(), QP_T("http://例子.test/"));
}

}  // namespace
}  // namespace qp
