/*
 * Checks the HTTP date writer and parser against fixed examples, the C library and each other.
 * Dates are built with at() as UTC seconds, and the parser's rows go through expect_parses, which
 * hands each of them the same "now". That clock matters only for the form with a two-digit year,
 * so the tests pin it, except the last one, which leaves it out on purpose. Parsing yields an
 * optional: an empty one means the text was refused.
 */
#include "http/detail/dates.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>

namespace wiremap::http {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// The date turns into whole days since the epoch and the time is added to it, all in UTC with no
// time zone involved.
constexpr sys_seconds at(year_month_day date, seconds time_of_day = 0s) {
  return sys_days{date} + time_of_day;
}

const sys_seconds kRfcExample = at(1994y / 11 / 6, 8h + 49min + 37s);

// The input is a system_clock time and so can carry fractions. Half a second before the epoch must
// round down to 23:59:59 on 31 December 1969; cutting toward zero would give midnight on 1 January
// 1970.
TEST(FormatHttpDate, WritesImfFixdateInUtc) {
  struct Case {
    const char* why;
    system_clock::time_point t;
    const char* expected;
  } cases[] = {
      {"the example of RFC 9110", kRfcExample, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"the epoch", sys_days{1970y / 1 / 1}, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {"a leap day", at(2024y / 2 / 29, 23h + 59min + 59s), "Thu, 29 Feb 2024 23:59:59 GMT"},
      {"fractions of a second are dropped", kRfcExample + 999ms, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"before the epoch rounds down, not toward zero", sys_days{1970y / 1 / 1} - 500ms,
       "Wed, 31 Dec 1969 23:59:59 GMT"},
      {"far ahead", at(2199y / 12 / 31, 12h), "Tue, 31 Dec 2199 12:00:00 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(format_http_date(c.t), c.expected);
  }
}

// Every weekday, month and time field against the C library's own UTC breakdown.
TEST(FormatHttpDate, AgreesWithGmtimeAndParsesBack) {
  // Both tables are indexed by fields of std::tm, which count from zero with Sunday and January
  // first, so their order must not change.
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The step is 90 days, 29 minutes and 37 seconds, so weekday, month and time of day all shift
  // from one round to the next. The range runs from 1906 to 2096, which needs a time_t wider than
  // 32 bits.
  for (std::time_t t = -2'000'000'000; t < 4'000'000'000; t += 7'777'777) {
    std::tm tm{};
    ASSERT_NE(gmtime_r(&t, &tm), nullptr);
    // The text takes 29 characters and a terminator. tm_year counts from 1900, hence the sum
    // below.
    char expected[64];
    std::snprintf(expected, sizeof expected, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour,
                  tm.tm_min, tm.tm_sec);
    const sys_seconds when{seconds{t}};
    const std::string text = format_http_date(when);
    // ASSERT stops at the first difference; one wrong field could otherwise be reported hundreds
    // of times.
    ASSERT_EQ(text, expected);
    ASSERT_EQ(parse_http_date(text), when) << text;
  }
}

// A fixed "now" so that two-digit years resolve the same on every run.
const sys_seconds kNow = at(2024y / 6 / 1, 12h);

struct ParseCase {
  const char* text;
  std::optional<sys_seconds> expected;
};

// The default suits rows whose year has four digits or resolves around 2024; a test of another
// window passes its own now.
void expect_parses(const std::vector<ParseCase>& cases, sys_seconds now = kNow) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_http_date(c.text, now), c.expected);
  }
}

// The forms are IMF-fixdate, the RFC 850 form with a long weekday and two-digit year, and asctime,
// which pads a one-digit day with a space. Second 60 rolls over, so 23:59:60 on 31 December 2016
// is midnight on 1 January 2017. A time before the epoch is a negative value and still a success.
TEST(ParseHttpDate, AcceptsTheThreeForms) {
  expect_parses({
      {"Sun, 06 Nov 1994 08:49:37 GMT", kRfcExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kRfcExample},
      {"Sun Nov  6 08:49:37 1994", kRfcExample},
      {"Sun Nov 06 08:49:37 1994", kRfcExample},  // asctime's day may also be two digits
      {"Sun Nov 16 08:49:37 1994", kRfcExample + days{10}},
      {"Thu, 01 Jan 1970 00:00:00 GMT", sys_seconds{}},
      {"Wed, 31 Dec 1969 23:59:59 GMT", sys_seconds{-1s}},
      {"Tue, 29 Feb 2000 00:00:00 GMT", at(2000y / 2 / 29)},  // divisible by 400: a leap year
      {"Sat, 31 Dec 2016 23:59:60 GMT", at(2017y / 1 / 1)},   // a leap second
      // The weekday is not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", kRfcExample},
  });
}

// The match is exact from first to last character, and a field has a fixed width of digits alone:
// "-6" and "0x" fill two places but are refused. Parts of different forms may not be mixed, such
// as a long weekday with the fixdate layout.
TEST(ParseHttpDate, RejectsWhatIsNotOneOfTheForms) {
  expect_parses({
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"784111777", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 gmt", std::nullopt},
      {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},  // names are case-sensitive
      {"Sun, 06 NOV 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},  // no surrounding white space
      {" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun,  06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},  // IMF-fixdate's day has two digits
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 01994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08.49.37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT+1", std::nullopt},
      {"Sun, 0x Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, -6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 06 Nov 1994 08:49:37 GMT", std::nullopt},  // long name, fixdate layout
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},       // short name, RFC 850 layout
      {"Sunday, 06-Nov-1994 08:49:37 GMT", std::nullopt},
      {"Sunday, 6-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},
      {"Sun Nov  6 08:49:37 94", std::nullopt},
      {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
      {"Sun Nov   6 08:49:37 1994", std::nullopt},
      {"Sux, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nox 1994 08:49:37 GMT", std::nullopt},
  });
}

// The layout is right here and a value is out of range, in all three forms. Seconds stop at 60,
// for the leap second, so 61 is refused. The year 19 resolves to 2019 first, which has no 29
// February.
TEST(ParseHttpDate, RejectsImpossibleDatesAndTimes) {
  expect_parses({
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Thu, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sat, 32 Dec 1994 08:49:37 GMT", std::nullopt},
      {"Fri, 29 Feb 2019 00:00:00 GMT", std::nullopt},  // not a leap year
      {"Thu, 29 Feb 1900 00:00:00 GMT", std::nullopt},  // divisible by 100, not by 400
      {"Sat, 30 Feb 2020 00:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:61 GMT", std::nullopt},
      {"Friday, 29-Feb-19 00:00:00 GMT", std::nullopt},
      {"Sun Nov 31 08:49:37 1994", std::nullopt},
      {"Sun Nov  0 08:49:37 1994", std::nullopt},
  });
}

// RFC 9110: a two-digit year more than 50 years in the future is the most recent past year with
// those digits. With now at 2024-06-01 12:00:00 the turn falls in June 2074.
TEST(ParseHttpDate, TwoDigitYearsStayWithinFiftyYearsAhead) {
  // The comparison uses the full time and not just the year: 01-Jun-74 at 12:00:00 is exactly 50
  // years ahead and stays 2074, while 12:00:01 falls back to 1974. In the second call, 21 would
  // mean January 2121, over 50 years after June 2070, so it becomes 2021.
  expect_parses({
      {"Monday, 01-Jan-24 00:00:00 GMT", at(2024y / 1 / 1)},
      {"Saturday, 01-Jan-00 00:00:00 GMT", at(2000y / 1 / 1)},
      {"Friday, 31-Dec-99 00:00:00 GMT", at(1999y / 12 / 31)},
      {"Sunday, 01-Jan-73 00:00:00 GMT", at(2073y / 1 / 1)},
      {"Monday, 01-Jan-74 00:00:00 GMT", at(2074y / 1 / 1)},
      {"Friday, 01-Jun-74 12:00:00 GMT", at(2074y / 6 / 1, 12h)},         // exactly 50 years
      {"Saturday, 01-Jun-74 12:00:01 GMT", at(1974y / 6 / 1, 12h + 1s)},  // one second more
      {"Sunday, 02-Jun-74 00:00:00 GMT", at(1974y / 6 / 2)},
      {"Wednesday, 01-Jan-75 00:00:00 GMT", at(1975y / 1 / 1)},
  });
  // The window moves with the clock: in 2070, "10" is 2110, not 2010.
  expect_parses({{"Wednesday, 01-Jan-10 00:00:00 GMT", at(2110y / 1 / 1)},
                 {"Sunday, 01-Jan-21 00:00:00 GMT", at(2021y / 1 / 1)}},
                at(2070y / 6 / 1));
}

// The first date depends on the real clock: 94 means 1994 as long as November 2094 lies more than
// 50 years ahead. The second has a four-digit year and gives the same result at any time.
TEST(ParseHttpDate, WithoutNowUsesTheClock) {
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), kRfcExample);
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), kRfcExample);
}

}  // namespace
}  // namespace wiremap::http
