// The table of HTTP status codes with their descriptions, and the status-code condition.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

// The 42 rows of the status table, each the code, "|" and the description, in table order.
// Built once, on first use, from any thread.
const std::vector<std::string>& StatusTableRows();

// The whole table as one text, the rows joined by CR LF.
const std::string& StatusTableText();

// True when `status` equals one piece of the "|"-separated `list`, byte for byte (no trimming,
// no case folding). An empty list matches nothing.
bool MatchStatusCode(std::string_view status, std::string_view list);

// The status table row of `code`, or the code followed by "|未明状态". A row must begin with
// the whole code and its "|": the row of 200 is not the description of 20.
std::string DescribeStatus(int32_t code);

}  // namespace qp
