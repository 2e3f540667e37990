// Texts as fields of the machine-readable outputs (JSON lines, CSV), from UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// A JSON string, quotes included: '"' and '\' escaped, line feed, carriage return and tab as
// \n, \r, \t, other control characters (and DEL) as \u00XX. Bytes from 0x80 pass as they are.
std::string JsonQuoted(std::string_view utf8);

// A CSV field: as it is, or in double quotes with inner quotes doubled when it holds a comma,
// a quote or a line break.
std::string CsvField(std::string_view text);

}  // namespace qp
