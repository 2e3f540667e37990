// ASCII letter case, the one rule every floor uses for header names, schemes, tags and keywords.
//
// Only the 26 letters A-Z fold. Bytes above 0x7F are never touched: they are the lead and
// trail bytes of the system's two-byte characters, and folding one would change a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qp {

inline char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);

// The first place at or after `from` where `needle` stands in `text`, letters compared without
// case, byte by byte (a match may start on a second byte: for ASCII needles in headers and
// markup); npos when there is none. An empty needle is found at `from`.
size_t FindIgnoringCase(std::string_view text, std::string_view needle, size_t from = 0);

inline bool ContainsIgnoringCase(std::string_view text, std::string_view needle) {
  return FindIgnoringCase(text, needle) != std::string_view::npos;
}

// `text` with A-Z lowered. With `byCharacter`, a two-byte character (a byte of 0x80 or above
// and the byte after it) is stepped over whole, so a trail byte in A-Z stays as it is.
std::string AsciiLowered(std::string_view text, bool byCharacter = false);

}  // namespace qp
