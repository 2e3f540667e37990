// Two text operations of the status-code picker and the page walk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

// The text between `head` and `tail`, searched with letter case ignored from the 1-based
// *start (null: from the beginning, nothing written back). In head and tail two apostrophes
// stand for one double quote; should that search fail it is tried again without any double
// quotes. An empty head means the start of the text, an empty tail its end. On success *start
// becomes the position just past the tail, so calling again walks through every occurrence;
// on failure, or when *start is already -2, the result is empty and *start becomes -2.
std::string TextBetween(std::string_view text, std::string_view head, std::string_view tail,
                        int32_t* start = nullptr);

// The n-th character of `text` (n below 1 counts as 1): a single byte, a two-byte character,
// a CR LF pair, a lone CR or a lone LF. Empty when the text is shorter.
std::string CharAt(std::string_view text, int32_t n);

}  // namespace qp
