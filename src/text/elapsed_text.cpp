/*
 * Formats a duration as one number with the largest fitting unit, and reads such a text back into
 * milliseconds. Both sides use the same unit texts and the same 1000, 60, 60, 24, 30, 12 steps, so
 * ReadElapsed reverses FormatElapsed up to rounding.
 */
#include "text/elapsed_text.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "text/literal.h"

namespace qp {

std::string FormatG13(double value) {
  char buf[64];
  // Precision 13 in general form matches "%.13g" without consulting the locale.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 13);
  if (ec != std::errc()) return {};
  return std::string(buf, end);
}

std::string FormatElapsed(int64_t milliseconds) {
  struct Unit {
    const std::string* text;
    double limit;  // 0 for the last unit
  };
  const Unit units[] = {
      {&QP_T(" 毫秒"), 1000}, {&QP_T(" 秒"), 60}, {&QP_T(" 分"), 60}, {&QP_T(" 时"), 24},
      {&QP_T(" 天"), 30},     {&QP_T(" 月"), 12}, {&QP_T(" 年"), 0},
  };
  double x = static_cast<double>(milliseconds);
  const Unit* unit = &units[0];
  for (const Unit& u : units) {
    unit = &u;
    // Stop at the first unit the value is below, with a tiny tolerance. 1234 ms passes 1000 to
    // become 1.234, which is below 60, so seconds are kept and the text reads 1.23 with the second
    // unit. A negative value stops at once.
    if (u.limit == 0 || x - u.limit < -0.0000001) break;
    x /= u.limit;
  }
  // Halves away from zero; the nudge carries values such as 1.005, stored a hair below, up.
  double scaled = std::fabs(x) * 100.0;
  double whole = std::floor(scaled);
  if (scaled - whole + 0.000000000001 >= 0.5) whole += 1.0;
  double rounded = std::copysign(whole / 100.0, x);
  if (rounded == 0.0) rounded = 0.0;  // no "-0"
  return FormatG13(rounded) + *unit->text;
}

bool ReadElapsed(std::string_view text, double* milliseconds) {
  // Each unit in milliseconds, as FormatElapsed divides them: a month is 30 days, a year 12.
  const std::pair<const std::string*, double> units[] = {
      {&QP_T(" 毫秒"), 1},         {&QP_T(" 秒"), 1e3},         {&QP_T(" 分"), 6e4},
      {&QP_T(" 时"), 3.6e6},       {&QP_T(" 天"), 8.64e7},      {&QP_T(" 月"), 8.64e7 * 30},
      {&QP_T(" 年"), 8.64e7 * 360},
  };
  double number = 0;
  const char* end = text.data() + text.size();
  // from_chars accepts no leading blank or plus sign, and the rest must equal a unit text exactly,
  // its leading space included.
  auto [rest, ec] = std::from_chars(text.data(), end, number, std::chars_format::general);
  if (ec != std::errc() || rest == text.data()) return false;
  const std::string_view unit(rest, static_cast<size_t>(end - rest));
  for (const auto& [name, scale] : units) {
    if (unit == *name) {
      *milliseconds = number * scale;
      return true;
    }
  }
  return false;
}

}  // namespace qp
