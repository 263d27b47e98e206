// HTTP dates (RFC 9110, section 5.6.7).
//
// format_http_date writes the preferred IMF-fixdate form, always in UTC and 29 bytes long, without
// touching the locale or the time zone, and is safe to call from any thread. parse_http_date
// accepts the three forms a recipient must accept (IMF-fixdate, the obsolete RFC 850 form and
// asctime's), exactly as written there (case-sensitive, single spaces, no surrounding white
// space), and answers nullopt for anything else, an impossible date or time included. Seconds
// may be 60 (a leap second), read as the second after. The weekday must be a real weekday name
// but is not checked against the date.
//
//   assert(format_http_date(sys_days{1994y / 11 / 6} + 8h + 49min + 37s) ==
//          "Sun, 06 Nov 1994 08:49:37 GMT");
//   assert(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT") == parse_http_date(
//          "Sun Nov  6 08:49:37 1994"));
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace wiremap::http {

[[nodiscard]] std::string format_http_date(std::chrono::system_clock::time_point t);

// A two-digit RFC 850 year is read as the year with those last two digits that is not more than
// 50 years after `now`.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text,
                                                                      std::chrono::sys_seconds now);

// The same, against the current time.
[[nodiscard]] std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text);

}  // namespace wiremap::http
