#include "regex/replacement.h"

namespace qp::regex_detail {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void AppendSpan(std::string_view subject, const Span& span, std::string* out) {
  if (span.IsSet() && span.begin <= span.end && span.end <= subject.size())
    out->append(subject.substr(span.begin, span.end - span.begin));
}

}  // namespace

void AppendReplacement(std::string_view replacement, std::string_view subject, const Span* match,
                       size_t groupCount, std::string* out) {
  // "$" and the characters after it are all below 0x80, and no byte below 0x40 is ever the
  // second byte of a two-byte character, nor "$" part of a four-byte one: a byte scan is safe.
  size_t i = 0;
  const size_t n = replacement.size();
  while (i < n) {
    const char c = replacement[i];
    if (c != '$' || i + 1 == n) {
      out->push_back(c);
      ++i;
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out->push_back('$');
      i += 2;
    } else if (next == '&') {
      AppendSpan(subject, match[0], out);
      i += 2;
    } else if (next == '`') {
      if (match[0].IsSet()) out->append(subject.substr(0, match[0].begin));
      i += 2;
    } else if (next == '\'') {
      if (match[0].IsSet()) out->append(subject.substr(match[0].end));
      i += 2;
    } else if (IsDigit(next)) {
      const size_t one = static_cast<size_t>(next - '0');
      const bool hasSecond = i + 2 < n && IsDigit(replacement[i + 2]);
      const size_t two = hasSecond ? one * 10 + static_cast<size_t>(replacement[i + 2] - '0') : 0;
      if (hasSecond && two >= 1 && two <= groupCount) {
        AppendSpan(subject, match[two], out);
        i += 3;
      } else if (one >= 1 && one <= groupCount) {
        AppendSpan(subject, match[one], out);
        i += 2;
      } else {
        out->push_back('$');
        ++i;
      }
    } else {
      out->push_back('$');
      ++i;
    }
  }
}

}  // namespace qp::regex_detail
