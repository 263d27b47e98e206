// The URL of the next page of a list, from the "next" link of the current one.
//
// NetBox writes absolute links from what it sees of the request, which behind a proxy is often
// http:// or an inner host name; only the link's path and query are kept, and they go to the
// origin of the configured base URL, so the token never goes elsewhere. A page size below 1000
// is raised to 1000, NetBox's usual maximum, so that long lists take few requests:
//   assert(*next_page_url("https://nb.example.com",
//                         "http://10.0.0.5:8080/api/dcim/devices/?limit=50&offset=50") ==
//          "https://nb.example.com/api/dcim/devices/?limit=1000&offset=50");
#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace wiremap::inventory::detail {

inline constexpr long raised_page_size = 1000;

// `base_url` is the configured base; `next` an absolute or relative link (a relative one is
// taken from the base's origin). Fails when `next` is not a URL.
[[nodiscard]] Result<std::string> next_page_url(std::string_view base_url, std::string_view next);

// The query with a "limit" below raised_page_size set to it; every other parameter, and their
// order, unchanged.
[[nodiscard]] std::string raise_limit(std::string_view query);

}  // namespace wiremap::inventory::detail
