/*
 * Finds the text between two phrases, and picks the n-th character of a text in which a lead byte
 * starts a two-byte character. TextBetween walks the caller's 1-based *start forward using
 * FindPhrase's 1-based hits.
 */
#include "text/text_between.h"

#include "text/gbk_text.h"
#include "text/keyword_search.h"
#include "text/literal.h"

namespace qp {
namespace {

// Scans left to right, so three apostrophes give one quote and a lone apostrophe.
std::string ApostrophePairsToQuotes(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
      out += '"';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

void RemoveQuotes(std::string* s) { std::erase(*s, '"'); }

}  // namespace

std::string TextBetween(std::string_view text, std::string_view head, std::string_view tail,
                        int32_t* start) {
  int32_t ignored = 0;
  if (!start) start = &ignored;
  if (*start == -2) return {};

  std::string h = ApostrophePairsToQuotes(head);
  std::string t = ApostrophePairsToQuotes(tail);
  std::string marked;
  // A marker stands in for an empty head or tail, so the search finds the text's own start or end.
  if (h.empty()) {
    h = QP_T("#Qilvan头#");
    marked = h;
  }
  marked.append(text);
  if (t.empty()) {
    t = QP_T("#Qilvan尾#");
    marked += t;
  }

  const int32_t p0 = *start;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1) {
      *start = p0;
      RemoveQuotes(&h);
      RemoveQuotes(&t);
    }
    size_t from = p0 > 1 ? static_cast<size_t>(p0 - 1) : 0;
    int32_t at = FindPhrase(marked, h, from);
    if (at == -1) continue;
    // Worked example: in "a<b>c" with head "<" found at 2, the body starts at index 2; tail ">"
    // found at 4 gives "b" and sets *start to 5.
    size_t bodyStart = static_cast<size_t>(at - 1) + h.size();
    int32_t tailAt = FindPhrase(marked, t, bodyStart);
    if (tailAt == -1) continue;
    *start = tailAt + static_cast<int32_t>(t.size());
    return marked.substr(bodyStart, static_cast<size_t>(tailAt - 1) - bodyStart);
  }
  *start = -2;
  return {};
}

std::string CharAt(std::string_view text, int32_t n) {
  if (n < 1) n = 1;
  size_t i = 0;
  for (int32_t k = 1; i < text.size(); ++k) {
    size_t len = 1;
    // A CR followed by LF counts as one character, and a lead byte at the very end stays one byte.
    if (IsLeadByte(text[i]) || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      len = 2;
    }
    if (i + len > text.size()) len = text.size() - i;
    if (k == n) return std::string(text.substr(i, len));
    i += len;
  }
  return {};
}

}  // namespace qp
