// Checking the two settings, apart from where they come from.
//
// check_settings answers the settings to use, or an error naming the variable and what is wrong
// with it (never the token's value). The base URL loses one trailing slash:
//   auto s = check_settings("https://netbox.example.com/", "0123...4567");
//   assert(s && s->base_url == "https://netbox.example.com");
//   assert(check_settings("http://netbox.example.com", t).error().text.starts_with("NETBOX_URL"));
#pragma once

#include "base/result.hpp"
#include "inventory/inventory.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wiremap::inventory::detail {

// `url` and `token` are the variables' values, nullopt when unset. The URL must be https://,
// or http:// to a loopback host, with a host, an optional port and path prefix, and no query or
// fragment. The token must be printable ASCII without white space.
[[nodiscard]] Result<Settings> check_settings(std::optional<std::string_view> url,
                                              std::optional<std::string_view> token);

// The Authorization value for a token: "Bearer nbt_..." for NetBox's v2 tokens, which NetBox
// only accepts under that scheme, and "Token <token>" for v1 (40 hex digits) and others.
[[nodiscard]] std::string authorization_value(std::string_view token);

}  // namespace wiremap::inventory::detail
