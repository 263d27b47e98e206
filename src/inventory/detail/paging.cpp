#include "inventory/detail/paging.hpp"

#include "inventory/detail/url.hpp"

#include <charconv>
#include <vector>

namespace wiremap::inventory::detail {

std::string raise_limit(std::string_view query) {
  std::string out;
  out.reserve(query.size() + 4);
  while (true) {
    size_t amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    if (param.starts_with("limit=")) {
      std::string_view value = param.substr(6);
      long limit = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), limit);
      if (ec == std::errc() && end == value.data() + value.size() && limit < raised_page_size) {
        param = "limit=1000";
      }
    }
    out.append(param);
    if (amp == std::string_view::npos) break;
    out.push_back('&');
    query.remove_prefix(amp + 1);
  }
  return out;
}

Result<std::string> next_page_url(std::string_view base_url, std::string_view next) {
  auto link = resolve_reference(base_url, next);
  if (!link) return fail("bad \"next\" link: " + link.error().text);
  auto parts = parse_url(*link);
  auto base = parse_url(base_url);
  if (!parts || !base) return fail("bad \"next\" link");

  std::string url = base->scheme + "://";
  if (!base->user.empty()) {
    url += base->user;
    if (!base->password.empty()) url += ":" + base->password;
    url += "@";
  }
  url += base->host;
  if (!base->port.empty()) url += ":" + base->port;
  url += parts->path;
  if (!parts->query.empty()) url += "?" + raise_limit(parts->query);
  return Result<std::string>(boost::system::in_place_value, std::move(url));
}

}  // namespace wiremap::inventory::detail
