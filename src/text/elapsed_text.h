// The short text for how long a check took: one number and the largest whole unit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

// Milliseconds as at most two decimals and one unit (" 毫秒", " 秒", " 分", " 时", " 天",
// " 月", " 年"; a month is 30 days, a year 12 months). Negative values stay in milliseconds.
std::string FormatElapsed(int64_t milliseconds);

// The reverse of FormatElapsed, for ordering rows by their time: the milliseconds a text of that
// form stands for (rounded as the text was). False for any other text, "" included.
bool ReadElapsed(std::string_view text, double* milliseconds);

// A number in "%.13g" notation, independent of the process locale.
std::string FormatG13(double value);

}  // namespace qp
