// The process-wide budget of body bytes: leases, the allowance of small bodies, and what a
// transfer and a decoding do when the budget is spent.
#include "http/body_budget.h"

#include <gtest/gtest.h>

#include <string>

#include "http/body_decoding.h"
#include "http/http_request.h"
#include "test_server.h"

namespace qp {
namespace {

using test::HttpResponse;
using test::Script;

class BodyBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(BodyBytesInFlight(), 0u); }
  void TearDown() override {
    SetBodyBudget(kDefaultBodyBudget);
    EXPECT_EQ(BodyBytesInFlight(), 0u);  // every lease gave its bytes back
  }
};

TEST_F(BodyBudgetTest, LeasesTakeFromTheBudgetAndGiveBack) {
  SetBodyBudget(2 * kBodyAllowance);
  BodyLease a, b, c;
  EXPECT_TRUE(a.Grow(2 * kBodyAllowance));  // the whole budget
  EXPECT_FALSE(b.Grow(1));
  EXPECT_EQ(b.held(), 0u);
  b.Take(kBodyAllowance);  // granted whatever the budget says, and counted
  EXPECT_EQ(BodyBytesInFlight(), 3 * kBodyAllowance);
  EXPECT_EQ(c.GrowUpTo(kBodyAllowance), 0u);
  a.Release();
  EXPECT_EQ(c.GrowUpTo(3 * kBodyAllowance), kBodyAllowance);  // what is left up to the limit
  c.ShrinkTo(kBodyAllowance / 2);
  EXPECT_EQ(BodyBytesInFlight(), kBodyAllowance + kBodyAllowance / 2);
  BodyLease moved = std::move(b);
  EXPECT_EQ(b.held(), 0u);
  EXPECT_EQ(moved.held(), kBodyAllowance);
}

TEST_F(BodyBudgetTest, AppendCoversTheCapacityAndStopsWhereTheBudgetEnds) {
  SetBodyBudget(kBodyAllowance);  // nothing beyond the allowance
  BodyLease lease;
  std::string out;
  const std::string piece(64 << 10, 'x');
  size_t appended = 0;
  while (AppendCounted(&out, piece, size_t{1} << 30, &lease)) appended += piece.size();
  EXPECT_EQ(out.size(), appended);
  EXPECT_EQ(appended, kBodyAllowance);  // a small page whole, and not a byte past the budget
  EXPECT_EQ(lease.held(), out.capacity());
  EXPECT_FALSE(AppendCounted(&out, "y", out.size(), &lease));  // never past maxSize
}

TEST_F(BodyBudgetTest, ABodyPastTheBudgetEndsWithWhatArrivedAndSmallPagesStayWhole) {
  SetBodyBudget(size_t{1} << 20);
  const std::string big(size_t{8} << 20, 'b');
  const std::string bomb = test::GzipBytes(std::string(size_t{16} << 20, 'z'));
  test::TestServer server([&](const test::ReceivedRequest& r) {
    if (r.target == "/big") return Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, big));
    if (r.target == "/bomb") {
      return Script().Send(HttpResponse("HTTP/1.1 200 OK", {"Content-Encoding: gzip"}, bomb));
    }
    return Script().Send(HttpResponse("HTTP/1.1 200 OK", {}, "small page with the needle"));
  });
  {
    // The big body holds the budget while the other requests run.
    HttpRequest big1, small;
    const std::string page = big1.FetchPage(server.Url("/big"), {}, nullptr, 10);
    EXPECT_GT(page.size(), 0u);
    EXPECT_LE(page.size(), (size_t{1} << 20) + kBodyAllowance);
    EXPECT_EQ(page, big.substr(0, page.size()));
    EXPECT_EQ(small.FetchPage(server.Url("/small"), {}, nullptr, 10), "small page with the needle");
    std::string url = server.Url("/big");
    HttpRequest big2;
    EXPECT_EQ(big2.ProbeStatus(&url, false, 10), 200);  // a capped body is still an answer
    EXPECT_GT(BodyBytesInFlight(), 0u);
  }
  EXPECT_EQ(BodyBytesInFlight(), 0u);
  {
    // A gzip bomb inflates only as far as the budget lets it.
    HttpRequest request;
    const std::string page = request.FetchPage(server.Url("/bomb"), {}, nullptr, 10);
    EXPECT_GT(page.size(), 0u);
    EXPECT_LE(page.size(), (size_t{1} << 20) + kBodyAllowance);
    EXPECT_EQ(page.find_first_not_of('z'), std::string::npos);
  }
}

}  // namespace
}  // namespace qp
