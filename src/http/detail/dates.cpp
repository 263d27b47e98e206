#include "http/detail/dates.hpp"

#include <array>
#include <tuple>

namespace wiremap::http {
namespace {

using namespace std::chrono;

// Indexed by weekday::c_encoding() (Sunday is 0) and by month number - 1.
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The parts of a date as written, before they are checked.
struct Fields {
  int year = 0;
  int month = 0;  // 1 to 12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Reads a date from left to right; every step consumes what it matched or fails.
class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  bool literal(std::string_view s) {
    if (!rest_.starts_with(s)) return false;
    rest_.remove_prefix(s.size());
    return true;
  }

  // Exactly `count` decimal digits.
  std::optional<int> digits(std::size_t count) {
    if (rest_.size() < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = rest_[i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    rest_.remove_prefix(count);
    return value;
  }

  // The index of the name that comes next.
  template <std::size_t N>
  std::optional<int> one_of(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return static_cast<int>(i);
    }
    return std::nullopt;
  }

  // hour ":" minute ":" second, two digits each.
  bool time_of_day(Fields& f) {
    const auto h = digits(2);
    if (!h || !literal(":")) return false;
    const auto m = digits(2);
    if (!m || !literal(":")) return false;
    const auto s = digits(2);
    if (!s) return false;
    f.hour = *h;
    f.minute = *m;
    f.second = *s;
    return true;
  }

  bool month(Fields& f) {
    const auto m = one_of(kMonthNames);
    if (m) f.month = *m + 1;
    return m.has_value();
  }

  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

bool read_into(std::optional<int> value, int& field) {
  if (value) field = *value;
  return value.has_value();
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Fields> read_imf_fixdate(std::string_view text) {
  Reader r(text);
  Fields f;
  if (r.one_of(kDayNames) && r.literal(", ") && read_into(r.digits(2), f.day) && r.literal(" ") &&
      r.month(f) && r.literal(" ") && read_into(r.digits(4), f.year) && r.literal(" ") &&
      r.time_of_day(f) && r.literal(" GMT") && r.at_end()) {
    return f;
  }
  return std::nullopt;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; the year is left as its two digits.
std::optional<Fields> read_rfc850_date(std::string_view text) {
  Reader r(text);
  Fields f;
  if (r.one_of(kLongDayNames) && r.literal(", ") && read_into(r.digits(2), f.day) &&
      r.literal("-") && r.month(f) && r.literal("-") && read_into(r.digits(2), f.year) &&
      r.literal(" ") && r.time_of_day(f) && r.literal(" GMT") && r.at_end()) {
    return f;
  }
  return std::nullopt;
}

// "Sun Nov  6 08:49:37 1994"; the day is two digits or a space and one digit.
std::optional<Fields> read_asctime_date(std::string_view text) {
  Reader r(text);
  Fields f;
  if (!r.one_of(kDayNames) || !r.literal(" ") || !r.month(f) || !r.literal(" ")) {
    return std::nullopt;
  }
  const auto day = r.literal(" ") ? r.digits(1) : r.digits(2);
  if (read_into(day, f.day) && r.literal(" ") && r.time_of_day(f) && r.literal(" ") &&
      read_into(r.digits(4), f.year) && r.at_end()) {
    return f;
  }
  return std::nullopt;
}

// RFC 9110: a two-digit year that would put the date more than 50 years after `now` belongs to
// the century before. So the year is the latest one ending in those digits that is not more
// than 50 years ahead, and in the 50th year ahead the rest of the date decides.
int full_year(const Fields& f, sys_seconds now) {
  const auto today = floor<days>(now);
  const year_month_day date{today};
  const int latest = static_cast<int>(date.year()) + 50;
  int year = latest - ((latest - f.year) % 100 + 100) % 100;
  if (year == latest) {
    const auto later_in_year =
        std::tuple(f.month, f.day, f.hour * 3600 + f.minute * 60 + f.second) >
        std::tuple(static_cast<int>(static_cast<unsigned>(date.month())),
                   static_cast<int>(static_cast<unsigned>(date.day())),
                   static_cast<int>((now - today).count()));
    if (later_in_year) year -= 100;
  }
  return year;
}

// Seconds may be 60: RFC 5322, whose date form HTTP's is, allows a leap second, and it is read
// as the first second after it.
std::optional<sys_seconds> to_time(const Fields& f) {
  const year_month_day date{year{f.year}, month{static_cast<unsigned>(f.month)},
                            day{static_cast<unsigned>(f.day)}};
  if (!date.ok() || f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  return sys_days{date} + hours{f.hour} + minutes{f.minute} + seconds{f.second};
}

}  // namespace

std::string format_http_date(system_clock::time_point t) {
  const auto second = floor<seconds>(t);
  const auto today = floor<days>(second);
  const year_month_day date{today};
  const hh_mm_ss time{second - today};

  // The clock spans about 292 years either side of 1970, so the year always has four digits.
  std::string out = "Sun, 00 Jan 0000 00:00:00 GMT";
  out.replace(0, 3, kDayNames[weekday{today}.c_encoding()]);
  put_digits(&out[5], static_cast<unsigned>(date.day()), 2);
  out.replace(8, 3, kMonthNames[static_cast<unsigned>(date.month()) - 1]);
  put_digits(&out[12], static_cast<unsigned>(static_cast<int>(date.year())), 4);
  put_digits(&out[17], static_cast<unsigned>(time.hours().count()), 2);
  put_digits(&out[20], static_cast<unsigned>(time.minutes().count()), 2);
  put_digits(&out[23], static_cast<unsigned>(time.seconds().count()), 2);
  return out;
}

std::optional<sys_seconds> parse_http_date(std::string_view text, sys_seconds now) {
  if (auto f = read_imf_fixdate(text)) return to_time(*f);
  if (auto f = read_rfc850_date(text)) {
    f->year = full_year(*f, now);
    return to_time(*f);
  }
  if (auto f = read_asctime_date(text)) return to_time(*f);
  return std::nullopt;
}

std::optional<sys_seconds> parse_http_date(std::string_view text) {
  return parse_http_date(text, floor<seconds>(system_clock::now()));
}

}  // namespace wiremap::http
