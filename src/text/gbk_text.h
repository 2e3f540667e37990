// Byte rules for the system's texts.
//
// A text is a byte string in GB18030 (a superset of GBK). A byte of 0x80 or above starts a
// two-byte unit, so a scan that steps two bytes at such a byte never lands on the second byte of
// a character; GB18030's four-byte characters are two such units and are stepped over alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qp {

inline bool IsLeadByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Splits a separated list at every "|" that is not the second byte of a two-byte character.
// An empty text has no pieces; every piece that ends at a "|" counts, even an empty one; the
// rest after the last "|" counts only when it is not empty. The pieces view `text`.
std::vector<std::string_view> SplitList(std::string_view text);

// Replaces every CR LF pair by "|", as the site list text is read.
std::string LineBreaksToBars(std::string_view text);

// Removes half-width spaces and full-width spaces (A1 A1) from both ends. A trailing A1 A1 that
// is really the tail of another character followed by A1 is never taken for a space.
std::string_view TrimSpaces(std::string_view text);

// Changes full-width ASCII forms (A3 A1..A3 FE) to their half-width bytes and the full-width
// space (A1 A1) to a blank; every other character is kept.
std::string ToHalfWidth(std::string_view text);

// The integer reading of a settings text: full-width forms become half-width, leading blanks
// are skipped, then an optional sign and the run of digits after it are read; the first other
// character ends the number. No number reads 0; values beyond 32 bits saturate.
int32_t ReadInteger(std::string_view text);

// As ReadInteger, for a decimal number with optional fraction and exponent, read into single
// precision. Independent of the process locale.
float ReadNumber(std::string_view text);

// Decimal text of an integer, without grouping.
std::string DecimalText(int64_t value);

}  // namespace qp
