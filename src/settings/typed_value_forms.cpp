/*
 * Converts typed settings values to and from the texts the settings file holds: CR LF escaping by
 * plain substring replacement, numbers through a locale-independent scan, logical values as two
 * fixed words, and date-times as a written character-marked form plus a numeric form that is only
 * read. The date readers consume from the front of a string_view, so a chain of calls stops at the
 * first part that does not match, and IsValid checks every accepted result afterwards.
 */
#include "settings/typed_value_forms.h"

#include <charconv>
#include <cstdio>
#include <limits>

#include "text/elapsed_text.h"
#include "text/gbk_text.h"
#include "text/literal.h"

namespace qp {

namespace {

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  // Each search resumes after the previous match, so inserted text is never searched again;
  // replacing "ab" in "abab" appends `to` twice and then an empty tail.
  for (size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

const std::string& EscapedLineBreak() { return QP_T("┊*┊"); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a run of decimal digits as a non-negative int; false when there is none or it is huge.
bool ReadDigits(std::string_view* text, int* value) {
  size_t n = 0;
  while (n < text->size() && IsDigit((*text)[n])) ++n;
  // At most nine digits keeps the value below 1000000000 and so inside int; a tenth digit fails
  // the whole parse instead of being read as the next part.
  if (n == 0 || n > 9) return false;
  std::from_chars(text->data(), text->data() + n, *value);
  text->remove_prefix(n);
  return true;
}

bool Take(std::string_view* text, std::string_view word) {
  if (text->substr(0, word.size()) != word) return false;
  text->remove_prefix(word.size());
  return true;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool IsValid(const DateTime& t) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1) return false;
  // February gains a day only in leap years, so 29 February 1900 fails and 29 February 2000
  // passes.
  int days = kDays[t.month - 1] + (t.month == 2 && IsLeapYear(t.year) ? 1 : 0);
  return t.day <= days && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59 &&
         t.second >= 0 && t.second <= 59;
}

// "2016年8月31日9时5分7秒" with the time parts optional, each needing the ones before it.
bool ParseChineseForm(std::string_view text, DateTime* t) {
  if (!ReadDigits(&text, &t->year) || !Take(&text, QP_T("年")) || !ReadDigits(&text, &t->month) ||
      !Take(&text, QP_T("月")) || !ReadDigits(&text, &t->day) || !Take(&text, QP_T("日"))) {
    return false;
  }
  // Stopping after any marked part is accepted; the omitted fields keep the zero of the caller's
  // fresh DateTime.
  if (text.empty()) return true;
  if (!ReadDigits(&text, &t->hour) || !Take(&text, QP_T("时"))) return false;
  if (text.empty()) return true;
  if (!ReadDigits(&text, &t->minute) || !Take(&text, QP_T("分"))) return false;
  if (text.empty()) return true;
  return ReadDigits(&text, &t->second) && Take(&text, QP_T("秒")) && text.empty();
}

// "2016-08-31" or "2016/8/31", optionally followed by " 9:05" or " 9:05:07".
bool ParseNumericForm(std::string_view text, DateTime* t) {
  if (!ReadDigits(&text, &t->year) || text.empty()) return false;
  char separator = text.front();
  if (separator != '-' && separator != '/') return false;
  text.remove_prefix(1);
  if (!ReadDigits(&text, &t->month) || !Take(&text, std::string_view(&separator, 1)) ||
      !ReadDigits(&text, &t->day)) {
    return false;
  }
  if (text.empty()) return true;
  if (!Take(&text, " ") && !Take(&text, "T")) return false;
  if (!ReadDigits(&text, &t->hour) || !Take(&text, ":") || !ReadDigits(&text, &t->minute)) {
    return false;
  }
  if (text.empty()) return true;
  return Take(&text, ":") && ReadDigits(&text, &t->second) && text.empty();
}

}  // namespace

std::string EscapeLineBreaks(std::string_view text) {
  return ReplaceAll(text, "\r\n", EscapedLineBreak());
}

std::string UnescapeLineBreaks(std::string_view text) {
  return ReplaceAll(text, EscapedLineBreak(), "\r\n");
}

std::string StoredNumber(double number) { return FormatG13(number); }

double ParseStoredNumber(std::string_view stored) {
  std::string half = ToHalfWidth(stored);
  std::string_view text = half;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  size_t end = i;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && IsDigit(text[j])) {
      while (j < text.size() && IsDigit(text[j])) ++j;
      end = j;
    }
  }
  // from_chars takes no "+" and, unlike strtod, ignores the locale.
  size_t first = start;
  bool negative = false;
  // The sign is removed by hand because from_chars rejects a leading "+"; "+2.5" reads 2.5, and
  // "-2.5" reads 2.5 and is negated at the end.
  if (text[first] == '+' || text[first] == '-') negative = text[first++] == '-';
  double value = 0;
  auto parsed = std::from_chars(text.data() + first, text.data() + end, value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Beyond double's range from_chars leaves the value alone; saturate as strtod does.
    std::string_view number = text.substr(first, end - first);
    size_t exponent = number.find_first_of("eE");
    // number[exponent + 1] exists because an exponent was only taken with a digit behind it. A
    // negative exponent, or digits before the point or exponent that are all zeros, saturate to 0;
    // anything else becomes infinity, so "1e999" gives infinity and "-1e999" minus infinity once
    // the sign is reapplied.
    bool negativeExponent = exponent != std::string_view::npos && number[exponent + 1] == '-';
    bool wholeZero = number.find_first_not_of('0') == number.find_first_not_of("0123456789");
    value = negativeExponent || wholeZero ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

const std::string& StoredBool(bool value) { return value ? QP_T("真") : QP_T("假"); }

std::string StoredDateTime(const DateTime& t) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%d年%d月%d日", t.year, t.month, t.day);
  std::string utf8 = buffer;
  // Time parts are written as far as the last non-zero one: 9:00:07 writes hour, minute and
  // second, 9:05:00 hour and minute, 9:00:00 the hour alone, and midnight only the date.
  if (t.second != 0) {
    std::snprintf(buffer, sizeof buffer, "%d时%d分%d秒", t.hour, t.minute, t.second);
    utf8 += buffer;
  } else if (t.minute != 0) {
    std::snprintf(buffer, sizeof buffer, "%d时%d分", t.hour, t.minute);
    utf8 += buffer;
  } else if (t.hour != 0) {
    std::snprintf(buffer, sizeof buffer, "%d时", t.hour);
    utf8 += buffer;
  }
  return LiteralText(utf8);
}

bool ParseStoredDateTime(std::string_view text, DateTime* value) {
  text = TrimSpaces(text);
  DateTime parsed;
  if (!ParseChineseForm(text, &parsed)) {
    // The failed first attempt may already have filled year, month or day, so the struct is reset
    // before the numeric form reads into it.
    parsed = DateTime{};
    if (!ParseNumericForm(text, &parsed)) return false;
  }
  // Both forms check only the shape, so month 13 or 31 April are rejected here, and *value is
  // written only after this check passes.
  if (!IsValid(parsed)) return false;
  *value = parsed;
  return true;
}

}  // namespace qp
