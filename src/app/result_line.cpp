/*
 * Formats one finished check as a single output line, either tab-separated or as a JSON object.
 * Every text from the report row or the record first passes through TextToUtf8ForDisplay, then
 * through TsvField's escaping or JsonQuoted.
 */
#include "app/result_line.h"

#include <cstdio>

#include "text/quoting.h"
#include "text/text_codec.h"

namespace qp {
namespace {

// Backslash is escaped as well, so a literal backslash followed by 't' stays distinct from an
// escaped tab.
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

std::string JsonString(const std::string& text) { return JsonQuoted(TextToUtf8ForDisplay(text)); }

// A negative time marks a phase never reached, so JSON shows it as null.
std::string JsonMs(int32_t ms) { return ms < 0 ? "null" : std::to_string(ms); }

}  // namespace

std::string ResultLine(OutputFormat format, int row, const ReportRow& result,
                       const CheckRecord& record) {
  // Any state other than normal is written as 1.
  const int state = result.state == kStateNormal ? 0 : 1;
  const CheckTimings& t = record.timings;
  if (format == OutputFormat::kTsv) {
    // The TSV line has no row number, and an unreached total leaves its field empty.
    return TsvField(result.texts[kColAddress]) + '\t' + std::to_string(state) + '\t' +
           TsvField(result.texts[kColStatus]) + '\t' + TsvField(result.texts[kColFound]) + '\t' +
           TsvField(result.texts[kColElapsed]) + '\t' + ReasonLabel(record) + '\t' +
           TsvField(record.detail) + '\t' + (t.totalMs < 0 ? "" : std::to_string(t.totalMs)) +
           '\t' + TsvField(record.ip) + '\t' + std::to_string(record.attempts) + '\n';
  }
  // The total time appears twice: once as "ms" and again as timings.total.
  return "{\"row\":" + std::to_string(row) +
         ",\"address\":" + JsonString(result.texts[kColAddress]) +
         ",\"state\":" + std::to_string(state) +
         ",\"status\":" + JsonString(result.texts[kColStatus]) +
         ",\"found\":" + JsonString(result.texts[kColFound]) +
         ",\"elapsed\":" + JsonString(result.texts[kColElapsed]) +
         ",\"reason\":\"" + ReasonLabel(record) + "\",\"detail\":" + JsonString(record.detail) +
         ",\"ms\":" + JsonMs(t.totalMs) + ",\"ip\":" + JsonString(record.ip) +
         ",\"attempts\":" + std::to_string(record.attempts) +
         ",\"timings\":{\"lookup\":" + JsonMs(t.lookupMs) + ",\"connect\":" + JsonMs(t.connectMs) +
         ",\"tls\":" + JsonMs(t.tlsMs) + ",\"firstByte\":" + JsonMs(t.firstByteMs) +
         ",\"total\":" + JsonMs(t.totalMs) + "}}\n";
}

}  // namespace qp
