// The Date field's value, formatted at most once per second per connection.
//
//   DateCache dates;
//   assert(dates.now().ends_with(" GMT"));
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace wiremap::http::detail {

class DateCache {
 public:
  // The current time as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"); valid until the next
  // call.
  [[nodiscard]] std::string_view now();

 private:
  std::chrono::sys_seconds second_{};
  std::string text_;
};

}  // namespace wiremap::http::detail
