/*
 * Validates the URL first and the token second, stopping at the first error, so a bad token goes
 * unreported until the URL passes. Each check returns its own copy of the accepted value, which
 * check_settings moves into the Settings. Choosing the Authorization scheme is a separate step
 * that looks only at the token's prefix.
 */
#include "inventory/detail/settings.hpp"

#include "inventory/detail/url.hpp"

#include <algorithm>

namespace wiremap::inventory::detail {
namespace {

Result<std::string> check_url(std::optional<std::string_view> value) {
  if (!value)
    return fail(
        "NETBOX_URL is not set; set it to the NetBox origin, e.g. https://netbox.example.com");
  if (value->empty())
    return fail(
        "NETBOX_URL is empty; set it to the NetBox origin, e.g. https://netbox.example.com");
  std::string url(*value);
  // Quoting the value helps the operator, but only once any password in it is masked.
  const std::string quoted = "NETBOX_URL \"" + redact_url(url) + "\" ";
  auto parts = parse_url(url);
  if (!parts) return fail(quoted + "is not a valid http(s) URL: " + parts.error().text);
  if (parts->scheme == "http" && !is_loopback_host(parts->host)) {
    return fail(quoted +
                "uses http:// to a host that is not loopback; the token would cross the network "
                "in clear, use https://");
  }
  // The parsed query is empty both when there is none and when the URL ends in a bare "?", so the
  // raw text is searched too.
  if (!parts->query.empty() || url.find('?') != std::string::npos) {
    return fail(quoted + "must not have a query");
  }
  // As with the query, has_fragment stays false for a bare "#"; only the text search catches it.
  if (parts->has_fragment || url.find('#') != std::string::npos) {
    return fail(quoted + "must not have a fragment");
  }
  // One slash is dropped before the second test: "/netbox/" becomes "/netbox" and passes, while
  // "/netbox//" becomes "/netbox/" and fails. The message still shows the URL as given, because
  // quoted was built earlier.
  if (url.ends_with('/')) url.pop_back();
  if (url.ends_with('/')) return fail(quoted + "must not end in more than one slash");
  return Result<std::string>(boost::system::in_place_value, std::move(url));
}

Result<std::string> check_token(std::optional<std::string_view> value) {
  if (!value) return fail("NETBOX_TOKEN is not set; set it to a NetBox API token");
  if (value->empty()) return fail("NETBOX_TOKEN is empty; set it to a NetBox API token");
  // Accepts bytes 0x21 to 0x7e, so a trailing newline (0x0a) is refused, not trimmed.
  bool printable = std::all_of(value->begin(), value->end(), [](char c) {
    return static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
  if (!printable) {
    return fail("NETBOX_TOKEN contains white space, a control character or a non-ASCII byte");
  }
  return Result<std::string>(boost::system::in_place_value, *value);
}

}  // namespace

Result<Settings> check_settings(std::optional<std::string_view> url,
                                std::optional<std::string_view> token) {
  auto base = check_url(url);
  if (!base) return base.error();
  auto checked = check_token(token);
  if (!checked) return checked.error();
  return Settings{std::move(*base), std::move(*checked)};
}

std::string authorization_value(std::string_view token) {
  // The prefix match is case-sensitive and the prefix stays in the value sent.
  if (token.starts_with("nbt_")) return "Bearer " + std::string(token);
  return "Token " + std::string(token);
}

}  // namespace wiremap::inventory::detail
