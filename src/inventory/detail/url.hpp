// URL pieces the client decides on, parsed and rebuilt with libcurl's URL API (RFC 3986).
//
// parse_url answers the parts of an absolute http(s) URL, or an error naming what is wrong:
//   auto u = parse_url("https://nb.example.com:8443/api/?limit=50");
//   assert(u && u->host == "nb.example.com" && u->port == "8443" && u->query == "limit=50");
// resolve_reference answers the absolute URL a (possibly relative) reference names:
//   assert(*resolve_reference("https://h/api/dcim/devices", "/api/dcim/devices/") ==
//          "https://h/api/dcim/devices/");
#pragma once

#include "base/result.hpp"

#include <string>
#include <string_view>

namespace wiremap::inventory::detail {

struct UrlParts {
  std::string scheme;    // "https" or "http", lower case
  std::string user;      // empty when absent
  std::string password;  // empty when absent
  std::string host;      // as libcurl normalises it; an IPv6 address in brackets
  std::string port;      // empty when the URL names none
  std::string path;      // at least "/"
  std::string query;     // without "?"; empty when absent
  bool has_fragment = false;
};

// Only "http" and "https" URLs parse; anything else is an error.
[[nodiscard]] Result<UrlParts> parse_url(std::string_view url);

// Resolves `reference` against the absolute URL `base`; fails when either does not parse or the
// result is not an http(s) URL.
[[nodiscard]] Result<std::string> resolve_reference(std::string_view base,
                                                    std::string_view reference);

// The URL as it may appear in a log: a password in the user information becomes "xxxxx", in
// any string shaped like a URL, valid or not.
[[nodiscard]] std::string redact_url(std::string_view url);

// The URL without user information and fragment, as a Referer carries it (RFC 9110 10.1.3).
[[nodiscard]] std::string referer_form(std::string_view url);

// True for 127.0.0.0/8, ::1 (also as an IPv4-mapped address) and "localhost".
[[nodiscard]] bool is_loopback_host(std::string_view host);

// True when `host` is `origin_host` or a subdomain of it, compared without regard to case.
[[nodiscard]] bool is_same_or_subdomain(std::string_view host, std::string_view origin_host);

}  // namespace wiremap::inventory::detail
