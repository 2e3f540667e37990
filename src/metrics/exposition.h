// The text formats Prometheus scrapes: its own text format (version 0.0.4) and OpenMetrics 1.0.
// Small pieces that the board puts together; no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

enum class ExpositionFormat { kPrometheus, kOpenMetrics };

// The Content-Type of each format.
std::string_view ExpositionContentType(ExpositionFormat format);

// Which format an Accept header asks for: OpenMetrics only when it names it (as Prometheus does
// when it scrapes), the older text format otherwise.
ExpositionFormat FormatForAccept(std::string_view accept);

// A label value as both formats require: backslash, double quote and line feed escaped; every
// other byte (UTF-8 included) as it is.
void AppendLabelValue(std::string* out, std::string_view value);

// "# HELP name help\n# TYPE name type\n". In OpenMetrics a counter's family drops "_total" and
// an info family drops "_info" ("info" there, "gauge" in the older format).
enum class MetricType { kGauge, kCounter, kHistogram, kInfo };
void AppendFamilyHeader(std::string* out, ExpositionFormat format, std::string_view name,
                        MetricType type, std::string_view help);

// Numbers as the formats read them: integers plainly, milliseconds as seconds with three
// decimals.
void AppendInteger(std::string* out, int64_t value);
void AppendMillisAsSeconds(std::string* out, int64_t ms);

}  // namespace qp
