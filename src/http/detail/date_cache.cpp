/*
 * Floors the clock to a second and reformats when that differs from the stored one or nothing is
 * stored.
 */
#include "http/detail/date_cache.hpp"

#include "http/detail/dates.hpp"

namespace wiremap::http::detail {

std::string_view DateCache::now() {
  auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (text_.empty() || second != second_) {
    second_ = second;
    text_ = format_http_date(second);
  }
  return text_;
}

}  // namespace wiremap::http::detail
