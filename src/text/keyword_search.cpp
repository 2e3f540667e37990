/*
 * Finds phrases in byte texts without regard to A-Z case, stepping over two-byte characters;
 * SearchKeywords tries each bar-separated phrase through FindPhrase.
 */
#include "text/keyword_search.h"

#include "text/ascii.h"
#include "text/gbk_text.h"

namespace qp {

int32_t FindPhrase(std::string_view text, std::string_view phrase, size_t from) {
  const size_t m = phrase.size();
  const size_t n = text.size();
  if (m == 0) return -1;
  const char first = AsciiLower(phrase[0]);
  size_t i = from;
  while (i < n && n - i >= m) {
    if (AsciiLower(text[i]) == first) {
      size_t k = 1;
      while (k < m && AsciiLower(text[i + k]) == AsciiLower(phrase[k])) ++k;
      // Offsets are 1-based: "B" in "abc" returns 2.
      if (k == m) return static_cast<int32_t>(i + 1);
    }
    // Step over a whole two-byte character so that a match never begins on its second byte.
    i += IsLeadByte(text[i]) ? 2 : 1;
  }
  return -1;
}

bool SearchKeywords(std::string_view text, std::string_view phrases, int32_t* position) {
  for (std::string_view piece : SplitList(phrases)) {
    if (piece.empty()) continue;
    int32_t at = FindPhrase(text, piece);
    // position is rewritten for every phrase tried, so it ends as the match or as the -1 from the
    // last one.
    if (position) *position = at;
    if (at != -1) return true;
  }
  return false;
}

}  // namespace qp
