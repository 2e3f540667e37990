#include "app/result_line.h"

#include <cstdio>

#include "text/text_codec.h"

namespace qp {
namespace {

std::string TsvField(const std::string& text) {
  std::string out;
  for (char c : TextToUtf8ForDisplay(text)) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : TextToUtf8ForDisplay(text)) {
    unsigned char u = static_cast<unsigned char>(c);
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

}  // namespace

std::string ResultLine(OutputFormat format, int row, const ReportRow& result) {
  const int state = result.state == kStateNormal ? 0 : 1;
  if (format == OutputFormat::kTsv) {
    return TsvField(result.texts[kColAddress]) + '\t' + std::to_string(state) + '\t' +
           TsvField(result.texts[kColStatus]) + '\t' + TsvField(result.texts[kColFound]) + '\t' +
           TsvField(result.texts[kColElapsed]) + '\n';
  }
  return "{\"row\":" + std::to_string(row) +
         ",\"address\":" + JsonString(result.texts[kColAddress]) +
         ",\"state\":" + std::to_string(state) +
         ",\"status\":" + JsonString(result.texts[kColStatus]) +
         ",\"found\":" + JsonString(result.texts[kColFound]) +
         ",\"elapsed\":" + JsonString(result.texts[kColElapsed]) + "}\n";
}

}  // namespace qp
