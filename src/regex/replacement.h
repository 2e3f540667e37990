// The "$" references of a replacement text.
#pragma once

#include <string>
#include <string_view>

#include "regex/compiled_pattern.h"

namespace qp::regex_detail {

// Appends `replacement` to *out with its references resolved against one match of `subject`:
// `match` holds groupCount + 1 spans, the whole match first. $1..$99 name a group (two digits
// when that group exists, else one digit followed by a plain digit), $& the match, $` the text
// before it, $' the text after it, $$ a "$"; every other "$" is kept as it is.
void AppendReplacement(std::string_view replacement, std::string_view subject, const Span* match,
                       size_t groupCount, std::string* out);

}  // namespace qp::regex_detail
