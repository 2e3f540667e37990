/*
 * Escapes texts for JSON strings and CSV fields byte by byte, with no change of encoding.
 */
#include "text/quoting.h"

#include <cstdio>

namespace qp {

std::string JsonQuoted(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    // The field a"b,c becomes "a""b,c".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace qp
