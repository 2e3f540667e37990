// The four text-to-pattern operations of RegexObject.

#include <string>
#include <string_view>

#include "regex/regex_object.h"
#include "text/gbk_text.h"

namespace qp {
namespace {

// Each set in the order its characters are escaped; the backslash must stay first, so that
// the backslashes of the input are doubled before any is added.
constexpr std::string_view kWildcardSet = "\\^$+.{}[]=()-\"";
constexpr std::string_view kEscapeAllSet = "\\^$+.{}[]=()?*|\"";
constexpr std::string_view kKeepAlternationSet = "\\^$+.{}[]=()?*\"";
constexpr std::string_view kKeepGroupsSet = "\\^$+.{}[]=?*\"";

// Replaces every occurrence of the character `c` by `with`. The second byte of a two-byte
// character may equal "\", "|", "[" and others; it is stepped over, never replaced.
std::string ReplaceChar(std::string_view text, char c, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (IsLeadByte(text[i])) {
      const size_t len = i + 1 < text.size() ? 2 : 1;
      out.append(text.substr(i, len));
      i += len;
    } else {
      if (text[i] == c) {
        out.append(with);
      } else {
        out.push_back(text[i]);
      }
      ++i;
    }
  }
  return out;
}

std::string EscapeSet(std::string_view text, std::string_view set) {
  std::string out(text);
  for (char c : set) {
    const char escaped[] = {'\\', c};
    out = ReplaceChar(out, c, std::string_view(escaped, 2));
  }
  return out;
}

}  // namespace

std::string RegexObject::WildcardToPattern(std::string_view text) {
  std::string out = EscapeSet(text, kWildcardSet);
  out = ReplaceChar(out, '*', ".*");
  return ReplaceChar(out, '?', ".?");
}

std::string RegexObject::EscapeAll(std::string_view text) { return EscapeSet(text, kEscapeAllSet); }

std::string RegexObject::EscapeKeepAlternation(std::string_view text) {
  return EscapeSet(text, kKeepAlternationSet);
}

std::string RegexObject::EscapeKeepGroups(std::string_view text) {
  return EscapeSet(text, kKeepGroupsSet);
}

}  // namespace qp
