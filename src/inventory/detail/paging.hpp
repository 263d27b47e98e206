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

#include <optional>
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

// A guess at a list reply's "next" link from the head of its body, before it is decoded: the
// last "next" string among the top-level members that precede the first object or array value
// (NetBox writes count, next, previous, then results). nullopt when there is none, when "next"
// is null or escaped, or when the body does not begin as an object. Only the decoded page says
// what "next" is; this is a hint to ask for the next page early.
//   assert(*peek_next_link(R"({"count":2,"next":"/api/x/?offset=1","results":[)") ==
//          "/api/x/?offset=1");
[[nodiscard]] std::optional<std::string_view> peek_next_link(std::string_view body);

}  // namespace wiremap::inventory::detail
