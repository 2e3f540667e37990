/*
 * Scans byte strings by character, stepping two bytes at any byte of 0x80 or above, so a bar or
 * space inside a two-byte character is never taken for one. SplitList and LineBreaksToBars prepare
 * bar-separated lists. TrimSpaces and ToHalfWidth normalise settings texts, and ReadInteger and
 * ReadNumber apply ToHalfWidth first so full-width digits and signs read like ASCII.
 */
#include "text/gbk_text.h"

#include <cfloat>
#include <charconv>
#include <limits>

namespace qp {

std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (IsLeadByte(text[i])) {
      i += 2;
      continue;
    }
    if (text[i] == '|') {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  // Examples: "a|b|" gives a and b, "|x" gives an empty piece and x, and "a||" gives a and one
  // empty piece.
  if (start < text.size()) pieces.push_back(text.substr(start));
  return pieces;
}

std::string LineBreaksToBars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR or LF standing alone is copied unchanged; a, CR, LF, b becomes "a|b".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += '|';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string_view TrimSpaces(std::string_view text) {
  // Walk forward by characters so that the end of the last non-space character is known
  // exactly; a backward scan could mistake a character's second byte for half of A1 A1.
  size_t first = std::string_view::npos;
  size_t end = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t len = IsLeadByte(text[i]) ? 2 : 1;
    // A lead byte at the very end counts as a one-byte character, so the view never reaches past
    // the text.
    if (i + len > text.size()) len = text.size() - i;
    bool space = (len == 1 && text[i] == ' ') ||
                 (len == 2 && text[i] == '\xA1' && text[i + 1] == '\xA1');
    if (!space) {
      if (first == std::string_view::npos) first = i;
      end = i + len;
    }
    i += len;
  }
  // An all-space text yields an empty view at its start.
  if (first == std::string_view::npos) return text.substr(0, 0);
  return text.substr(first, end - first);
}

std::string ToHalfWidth(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!IsLeadByte(text[i]) || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    unsigned char lead = static_cast<unsigned char>(text[i]);
    unsigned char trail = static_cast<unsigned char>(text[i + 1]);
    // Row A3 holds the full-width ASCII forms, except A3 A4 (yuan sign) and A3 FE (macron).
    if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE && trail != 0xA4 && trail != 0xFE) {
      // Full-width forms sit 0x80 above their ASCII byte: trail 0xB1 becomes 0x31, the digit 1.
      out += static_cast<char>(trail - 0x80);
    } else if (lead == 0xA1 && trail == 0xA1) {
      out += ' ';
    } else {
      out += text[i];
      out += text[i + 1];
    }
    i += 2;
  }
  return out;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t ReadInteger(std::string_view text) {
  std::string half = ToHalfWidth(text);
  size_t i = 0;
  while (i < half.size() && IsBlank(half[i])) ++i;
  bool negative = false;
  if (i < half.size() && (half[i] == '+' || half[i] == '-')) negative = half[i++] == '-';
  int64_t value = 0;
  // The accumulator is capped at 2^31, so it cannot overflow. Negated, the cap is exactly
  // INT32_MIN; on the positive side it is lowered to INT32_MAX, so 99999999999 reads 2147483647
  // and -99999999999 reads -2147483648.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  while (i < half.size() && IsDigit(half[i])) {
    value = value * 10 + (half[i++] - '0');
    if (value > kLimit) value = kLimit;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

float ReadNumber(std::string_view text) {
  std::string half = ToHalfWidth(text);
  size_t i = 0;
  while (i < half.size() && IsBlank(half[i])) ++i;
  bool negative = false;
  if (i < half.size() && (half[i] == '+' || half[i] == '-')) negative = half[i++] == '-';
  size_t start = i;
  size_t digits = 0;
  while (i < half.size() && IsDigit(half[i])) ++i, ++digits;
  if (i < half.size() && half[i] == '.') {
    ++i;
    while (i < half.size() && IsDigit(half[i])) ++i, ++digits;
  }
  // A lone sign or point has no digits and reads 0.
  if (digits == 0) return 0.0f;
  // An exponent counts only when digits follow it, so "1e+" reads as 1.
  if (i < half.size() && (half[i] == 'e' || half[i] == 'E')) {
    size_t j = i + 1;
    if (j < half.size() && (half[j] == '+' || half[j] == '-')) ++j;
    if (j < half.size() && IsDigit(half[j])) {
      while (j < half.size() && IsDigit(half[j])) ++j;
      i = j;
    }
  }
  double value = 0.0;
  auto [ptr, ec] = std::from_chars(half.data() + start, half.data() + i, value,
                                   std::chars_format::general);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves value untouched; tell overflow from underflow by the exponent sign.
    size_t e = half.find_first_of("eE", start);
    bool tiny = e != std::string::npos && e + 1 < i && half[e + 1] == '-';
    value = tiny ? 0.0 : DBL_MAX;
  }
  // The double is clamped to the float range before the cast, and the sign is applied last, so
  // "-1e999" gives -FLT_MAX.
  if (value > FLT_MAX) value = FLT_MAX;
  float result = static_cast<float>(value);
  return negative ? -result : result;
}

std::string DecimalText(int64_t value) { return std::to_string(value); }

}  // namespace qp
