/*
 * Implements the ASCII case rules byte by byte, folding only A-Z through AsciiLower;
 * StartsWithIgnoringCase and FindIgnoringCase build on the same comparison.
 */
#include "text/ascii.h"

#include <algorithm>

#include "text/gbk_text.h"

namespace qp {

// The four-iterator std::equal returns false when the lengths differ, so "ab" never equals "abc".
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

size_t FindIgnoringCase(std::string_view text, std::string_view needle, size_t from) {
  if (from > text.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  // Writing the bound as i + needle.size() <= text.size() keeps a subtraction of sizes from
  // wrapping when the needle is longer than the text.
  for (size_t i = from; i + needle.size() <= text.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && AsciiLower(text[i + k]) == AsciiLower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

std::string AsciiLowered(std::string_view text, bool byCharacter) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    if (byCharacter && IsLeadByte(out[i])) {
      ++i;  // the second byte of the character stays
    } else {
      out[i] = AsciiLower(out[i]);
    }
  }
  return out;
}

}  // namespace qp
