// HTTP dates: whatever parse_http_date accepts is a real instant that the three written forms
// of that instant spell again, and an accepted IMF-fixdate formats back to itself (but for a
// weekday that is not checked against the date, and a leap second).
#include "http/detail/dates.hpp"
#include "check.hpp"

#include <chrono>
#include <string>

namespace {

using namespace std::chrono;
using wiremap::http::format_http_date;
using wiremap::http::parse_http_date;

constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// The RFC 850 and asctime spellings of `t`, built from its IMF-fixdate
// ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string rfc850_of(sys_seconds t, const std::string& imf) {
  const weekday wd{floor<days>(t)};
  return std::string(kLongDays[wd.c_encoding()]) + ", " + imf.substr(5, 2) + "-" +
         imf.substr(8, 3) + "-" + imf.substr(14, 2) + " " + imf.substr(17, 8) + " GMT";
}

std::string asctime_of(const std::string& imf) {
  std::string day = imf.substr(5, 2);
  if (day[0] == '0') day[0] = ' ';
  return imf.substr(0, 3) + " " + imf.substr(8, 3) + " " + day + " " + imf.substr(17, 8) + " " +
         imf.substr(12, 4);
}

// format_http_date takes the system clock's time_point, nanoseconds that span 1678 to 2262.
bool formattable(sys_seconds t) {
  const year y = year_month_day{floor<days>(t)}.year();
  return y >= year{1678} && y <= year{2261};
}

void check_spellings(sys_seconds t) {
  if (!formattable(t)) return;
  const std::string imf = format_http_date(t);
  FUZZ_CHECK(imf.size() == 29);
  FUZZ_CHECK(parse_http_date(imf, t) == t);
  FUZZ_CHECK(parse_http_date(asctime_of(imf), t) == t);
  FUZZ_CHECK(parse_http_date(rfc850_of(t, imf), t) == t);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wiremap::fuzz::FuzzInput in(data, size);
  // `now` anywhere from year 0 to 9999, so that two-digit years meet every century.
  const auto now_seconds = in.take<std::uint64_t>() % 315'537'897'600ULL;
  const sys_seconds now = sys_days{year{0} / 1 / 1} + seconds{now_seconds};
  const std::string_view text = in.rest();

  const auto parsed = parse_http_date(text, now);
  check_spellings(now);
  if (!parsed) return 0;
  check_spellings(*parsed);

  // An accepted IMF-fixdate is the preferred form already: formatting gives it back, the
  // weekday name aside, unless its seconds said 60.
  const bool imf_form = text.size() == 29 && text[3] == ',' && text.ends_with(" GMT");
  if (imf_form && text.substr(23, 2) != "60" && formattable(*parsed)) {
    const std::string again = format_http_date(*parsed);
    FUZZ_CHECK(again.substr(3) == text.substr(3));
  }
  return 0;
}
