/*
 * Checks the table of status rows, whether a status text is one of a bar-separated list of codes,
 * and the row that describes a code; QP_T gives the system text of a literal and TextToUtf8 turns
 * a description back into UTF-8 for comparison.
 */
#include "text/status_codes.h"

#include <gtest/gtest.h>

#include "text/literal.h"
#include "text/text_codec.h"

namespace qp {
namespace {

TEST(StatusTableTest, HasTheFortyTwoRowsInOrder) {
  const auto& rows = StatusTableRows();
  ASSERT_EQ(rows.size(), 42u);
  EXPECT_EQ(rows.front(), QP_T("0|访问异常，没有信号"));
  EXPECT_EQ(rows[2], QP_T("101|服务器转到另外的协议(witching Protocols)"));
  EXPECT_EQ(rows.back(), QP_T("505|服务器不兼容该HTTP版本的请求(HTTP Version not supported)"));
  for (const std::string& row : rows) {
    EXPECT_EQ(row.find('#'), std::string::npos);
    // find and rfind agree only when a row holds at most one bar, so no row splits into more than
    // a code and its words.
    EXPECT_EQ(row.find('|'), row.rfind('|')) << row;
  }
  std::string joined;
  // The full text is the rows joined by CRLF with none before the first or after the last, so 42
  // rows give 41 breaks.
  for (const std::string& row : rows) joined += (joined.empty() ? "" : "\r\n") + row;
  EXPECT_EQ(joined, StatusTableText());
}

TEST(MatchStatusCodeTest, Table) {
  struct Case {
    const char* status;
    const char* list;
    bool match;
  } cases[] = {
      {"200", "200|301|100|302", true},
      {"302", "200|301|100|302", true},
      {"404", "200|301|100|302", false},
      {"301", "200 | 301", false},  // blanks keep a code from matching
      {"200", "", false},
      {"0", "|0", true},
      {"", "200||301", true},       // the empty middle piece equals the empty status
      {"20", "200", false},
  };
  // Each piece of the list is compared whole with the status, so "20" misses "200" and an empty
  // piece matches an empty status.
  for (const auto& c : cases) EXPECT_EQ(MatchStatusCode(c.status, c.list), c.match) << c.list;
}

TEST(DescribeStatusTest, Table) {
  struct Case {
    int32_t code;
    const char* utf8;
  } cases[] = {
      {404, "404|该文档已经不存在(Not Found)"},
      {0, "0|访问异常，没有信号"},
      {418, "418|未明状态"},
      {20, "20|未明状态"},  // the row of 200 does not describe 20
      {2, "2|未明状态"},
      {-1, "-1|未明状态"},
      {505, "505|服务器不兼容该HTTP版本的请求(HTTP Version not supported)"},
  };
  // Unknown codes, negative ones included, come back as the code, a bar and 未明状态; known codes as
  // their whole table row.
  for (const auto& c : cases) {
    std::string text;
    EXPECT_TRUE(TextToUtf8(DescribeStatus(c.code), &text));
    EXPECT_EQ(text, c.utf8);
  }
}

}  // namespace
}  // namespace qp
