// The stored forms of the typed settings values, as the settings file holds them.
#pragma once

#include <string>
#include <string_view>

namespace qp {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  bool operator==(const DateTime&) const = default;
};

// Every CR LF becomes "┊*┊" (A9 AE 2A A9 AE); a lone CR or LF stays.
std::string EscapeLineBreaks(std::string_view text);
// Every "┊*┊" becomes CR LF.
std::string UnescapeLineBreaks(std::string_view text);

// "%.13g", independent of the locale.
std::string StoredNumber(double number);
// The leading decimal number after full-width forms become half-width and leading blanks are
// skipped; 0 when there is none.
double ParseStoredNumber(std::string_view text);

// "真" or "假".
const std::string& StoredBool(bool value);

// "2016年8月31日", then "9时5分7秒", "9时5分" or "9时" as far as the time is not zero.
std::string StoredDateTime(const DateTime& value);
// Reads the stored form and also "2016-08-31", "2016/8/31" with an optional " 09:05[:07]".
// False (and *value untouched) for a text that names no valid date-time.
bool ParseStoredDateTime(std::string_view text, DateTime* value);

}  // namespace qp
