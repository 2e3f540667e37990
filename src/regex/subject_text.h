// A GB18030 text seen as UTF-8 for the matcher, with the way back from UTF-8 offsets to byte
// offsets of the text and to character counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qp::regex_detail {

class SubjectText {
 public:
  // Converts `text`. Every byte that does not start a valid GB18030 character becomes U+FFFD,
  // standing for that one byte. Returns false for a text too long for 32-bit offsets.
  bool Assign(std::string_view text);

  const std::string& Utf8() const { return utf8_; }

  // For an offset of Utf8() on a character boundary (the matcher reports no other): the
  // number of characters before it, and the byte offset of the same place in the text.
  size_t CharIndex(size_t utf8Offset) const;
  size_t TextOffset(size_t utf8Offset) const { return textStart_[CharIndex(utf8Offset)]; }

 private:
  std::string utf8_;
  // Per character, where it starts in utf8_ and in the text; each ends with the total length.
  std::vector<uint32_t> utf8Start_;
  std::vector<uint32_t> textStart_;
};

// Length of the GB18030 character that starts at text[pos], by its byte structure: 1 below
// 0x80, 4 when the second byte is a digit (the four-byte form), else 2; never past the end.
size_t Gb18030CharLength(std::string_view text, size_t pos);

}  // namespace qp::regex_detail
