// Whether a reply is a redirect to follow, and how the next request is made.
//
// follow_redirect answers the next hop, nullopt when the reply is final, or an error for a
// Location that does not resolve to an http(s) URL:
//   Hop first{"https://nb.example.com/api/dcim/devices", true, std::nullopt};
//   auto next = follow_redirect(first, "nb.example.com", 301, "/api/dcim/devices/");
//   assert(next && (*next)->url == "https://nb.example.com/api/dcim/devices/" &&
//          (*next)->with_authorization && (*next)->referer == first.url);
#pragma once

#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wiremap::inventory::detail {

struct Hop {
  std::string url;
  bool with_authorization = true;
  std::optional<std::string> referer;
};

// 301, 302, 303, 307 and 308 with a Location are followed with GET; the Location resolves
// against the URL it answers. The token goes along only to `first_host` or its subdomains, and
// never over plain HTTP to a host that is not loopback. The Referer is the previous URL without
// user information, left out from HTTPS to HTTP.
[[nodiscard]] Result<std::optional<Hop>> follow_redirect(const Hop& current,
                                                         std::string_view first_host, long status,
                                                         std::optional<std::string_view> location);

}  // namespace wiremap::inventory::detail
