#include "text/elapsed_text.h"

#include <charconv>
#include <cmath>

#include "text/literal.h"

namespace qp {

std::string FormatG13(double value) {
  char buf[64];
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

}  // namespace qp
