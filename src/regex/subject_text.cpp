#include "regex/subject_text.h"

#include <algorithm>
#include <limits>

#include "text/text_codec.h"

namespace qp::regex_detail {
namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
// U+FFFD written in GB18030: the one text that yields the replacement character honestly.
constexpr std::string_view kReplacementText = "\x84\x31\xA4\x37";

size_t Utf8CharLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

}  // namespace

size_t Gb18030CharLength(std::string_view text, size_t pos) {
  const size_t left = text.size() - pos;
  if (static_cast<unsigned char>(text[pos]) < 0x80 || left < 2) return 1;
  const unsigned char second = static_cast<unsigned char>(text[pos + 1]);
  if (second >= 0x30 && second <= 0x39) return std::min<size_t>(4, left);
  return 2;
}

bool SubjectText::Assign(std::string_view text) {
  utf8_.clear();
  utf8Start_.clear();
  textStart_.clear();
  // A broken byte grows to three bytes of UTF-8; both must stay within 32-bit offsets.
  constexpr size_t kMax = std::numeric_limits<int32_t>::max() / 4;
  if (text.size() > kMax) return false;
  // The converter turns each GB18030 character into exactly one code point and each broken
  // byte into one U+FFFD, so the two texts can be walked side by side.
  utf8_ = TextToUtf8ForDisplay(text);
  size_t u = 0;
  size_t t = 0;
  while (u < utf8_.size() && t < text.size()) {
    utf8Start_.push_back(static_cast<uint32_t>(u));
    textStart_.push_back(static_cast<uint32_t>(t));
    const size_t uLen = Utf8CharLength(static_cast<unsigned char>(utf8_[u]));
    const bool broken = utf8_.compare(u, uLen, kReplacementUtf8) == 0 &&
                        text.substr(t, kReplacementText.size()) != kReplacementText;
    u += uLen;
    t += broken ? 1 : Gb18030CharLength(text, t);
  }
  if (u != utf8_.size() || t != text.size()) {
    // Only a converter that broke the one-to-one rule gets here; refuse rather than misplace.
    utf8_.clear();
    utf8Start_.clear();
    textStart_.clear();
    return false;
  }
  utf8Start_.push_back(static_cast<uint32_t>(u));
  textStart_.push_back(static_cast<uint32_t>(t));
  return true;
}

size_t SubjectText::CharIndex(size_t utf8Offset) const {
  auto it = std::lower_bound(utf8Start_.begin(), utf8Start_.end(), utf8Offset);
  if (it == utf8Start_.end()) return utf8Start_.empty() ? 0 : utf8Start_.size() - 1;
  return static_cast<size_t>(it - utf8Start_.begin());
}

}  // namespace qp::regex_detail
