#include "inventory/detail/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace wiremap::inventory::detail {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

// One part of a parsed URL; empty when the URL has none.
std::string part(CURLU* h, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(h, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::string out(value);
  curl_free(value);
  return out;
}

Result<UrlHandle> parse_handle(std::string_view url) {
  UrlHandle h(curl_url());
  if (!h) return fail("out of memory");
  std::string text(url);
  if (CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  std::string scheme = part(h.get(), CURLUPART_SCHEME);
  if (scheme != "https" && scheme != "http") return fail("not an http or https URL");
  return h;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Result<UrlParts> parse_url(std::string_view url) {
  auto h = parse_handle(url);
  if (!h) return h.error();
  UrlParts parts;
  parts.scheme = part(h->get(), CURLUPART_SCHEME);
  parts.user = part(h->get(), CURLUPART_USER);
  parts.password = part(h->get(), CURLUPART_PASSWORD);
  parts.host = part(h->get(), CURLUPART_HOST);
  parts.port = part(h->get(), CURLUPART_PORT);
  parts.path = part(h->get(), CURLUPART_PATH);
  parts.query = part(h->get(), CURLUPART_QUERY);
  parts.has_fragment = !part(h->get(), CURLUPART_FRAGMENT).empty();
  if (parts.host.empty()) return fail("no host");
  if (parts.path.empty()) parts.path = "/";
  return parts;
}

Result<std::string> resolve_reference(std::string_view base, std::string_view reference) {
  auto h = parse_handle(base);
  if (!h) return h.error();
  std::string text(reference);
  // Setting a URL on a handle that holds one resolves it as a reference against the old one.
  if (CURLUcode rc = curl_url_set(h->get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  std::string scheme = part(h->get(), CURLUPART_SCHEME);
  if (scheme != "https" && scheme != "http") return fail("not an http or https URL");
  return Result<std::string>(boost::system::in_place_value, part(h->get(), CURLUPART_URL));
}

std::string redact_url(std::string_view url) {
  // Textual, so that a string libcurl refuses is masked as well as one it accepts.
  std::string out(url);
  size_t scheme_end = out.find("://");
  size_t start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  size_t end = out.find_first_of("/?#", start);
  if (end == std::string::npos) end = out.size();
  size_t colon = out.find(':', start);
  size_t at = out.rfind('@', end);
  if (at == std::string::npos || at < start) {
    // A password holding an unencoded "/", "?" or "#" ends the authority early, and what its
    // owner meant as the password reads as a port and a path: user:pa/ss@host. Mask up to the
    // last "@" unless what follows the colon is a plain port.
    at = out.rfind('@');
    if (at == std::string::npos || at < end || colon == std::string::npos || colon > end)
      return out;
    bool port = colon + 1 < end && std::all_of(out.begin() + colon + 1, out.begin() + end,
                                               [](char c) { return c >= '0' && c <= '9'; });
    if (port) return out;
  }
  if (colon == std::string::npos || colon > at) return out;
  out.replace(colon + 1, at - colon - 1, "xxxxx");
  return out;
}

std::string referer_form(std::string_view url) {
  auto h = parse_handle(url);
  if (!h) return std::string(url);
  curl_url_set(h->get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(h->get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(h->get(), CURLUPART_FRAGMENT, nullptr, 0);
  return part(h->get(), CURLUPART_URL);
}

bool is_loopback_host(std::string_view host) {
  std::string name = lower(host);
  if (name.ends_with('.')) name.pop_back();  // "localhost." is the same name
  if (name == "localhost") return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, name.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) != 1) return false;
  return (ntohl(v4.s_addr) >> 24) == 127;
}

bool is_same_or_subdomain(std::string_view host, std::string_view origin_host) {
  std::string h = lower(host), o = lower(origin_host);
  if (h == o) return true;
  return h.size() > o.size() && h.ends_with(o) && h[h.size() - o.size() - 1] == '.';
}

}  // namespace wiremap::inventory::detail
