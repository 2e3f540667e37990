/*
 * Builds the pieces of a Prometheus or OpenMetrics text scrape: the Content-Type, the format an
 * Accept header picks, escaped label values, the HELP and TYPE lines of a family, and numbers.
 * Every function is stateless and appends to a string the caller owns, so a page is put together
 * by calling them in output order.
 */
#include "metrics/exposition.h"

#include <charconv>

namespace qp {

std::string_view ExpositionContentType(ExpositionFormat format) {
  return format == ExpositionFormat::kOpenMetrics
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

ExpositionFormat FormatForAccept(std::string_view accept) {
  // A plain substring search: any Accept text that names OpenMetrics picks it, whatever its
  // position or quality value.
  return accept.find("application/openmetrics-text") != std::string_view::npos
             ? ExpositionFormat::kOpenMetrics
             : ExpositionFormat::kPrometheus;
}

void AppendLabelValue(std::string* out, std::string_view value) {
  for (char c : value) {
    if (c == '\\') {
      *out += "\\\\";
    } else if (c == '"') {
      *out += "\\\"";
    } else if (c == '\n') {
      *out += "\\n";
    } else {
      *out += c;
    }
  }
}

void AppendFamilyHeader(std::string* out, ExpositionFormat format, std::string_view name,
                        MetricType type, std::string_view help) {
  const bool open = format == ExpositionFormat::kOpenMetrics;
  std::string_view family = name;
  std::string_view typeName = "gauge";
  switch (type) {
    case MetricType::kGauge:
      break;
    case MetricType::kHistogram:
      typeName = "histogram";
      break;
    case MetricType::kCounter:
      typeName = "counter";
      // Example: in OpenMetrics "qp_checks_total" heads its family as "qp_checks", while its
      // sample lines keep the full name.
      if (open && family.ends_with("_total")) family.remove_suffix(6);
      break;
    case MetricType::kInfo:
      // In the older format an info family stays a "gauge" and keeps its full name.
      if (open) {
        typeName = "info";
        if (family.ends_with("_info")) family.remove_suffix(5);
      }
      break;
  }
  out->append("# HELP ").append(family).append(" ").append(help).append("\n");
  out->append("# TYPE ").append(family).append(" ").append(typeName).append("\n");
}

void AppendInteger(std::string* out, int64_t value) {
  char buffer[24];
  // An int64_t takes at most 20 characters with its sign, so the buffer always fits and ec is
  // never an error.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out->append(buffer, end);
}

void AppendMillisAsSeconds(std::string* out, int64_t ms) {
  // The sign goes out first and the magnitude is split into whole seconds and three zero-padded
  // decimals.
  if (ms < 0) {
    *out += '-';
    ms = -ms;
  }
  AppendInteger(out, ms / 1000);
  // Example: 1234 gives "1.234", 5 gives "0.005", -1500 gives "-1.500".
  const int64_t rest = ms % 1000;
  const char digits[4] = {'.', static_cast<char>('0' + rest / 100),
                          static_cast<char>('0' + rest / 10 % 10), static_cast<char>('0' + rest % 10)};
  out->append(digits, 4);
}

}  // namespace qp
