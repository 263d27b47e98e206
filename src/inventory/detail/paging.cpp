/*
 * Finds and rebuilds the link to the following page. peek_next_link scans the head of an undecoded
 * body and gives up at what it cannot step over, leaving the verdict to the full decoder.
 * next_page_url turns a link, peeked or decoded, into the URL to request, so both yield the same
 * string and can be compared; raise_limit enlarges its page size on the way.
 */
#include "inventory/detail/paging.hpp"

#include "inventory/detail/url.hpp"

#include <cctype>
#include <charconv>
#include <vector>

namespace wiremap::inventory::detail {

// Rewrites small limits and copies all other parameters in order: "limit=50&offset=50" becomes
// "limit=1000&offset=50".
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
      // The whole value must be a number: an empty, overflowing or partly numeric one such as "5x"
      // is passed on unchanged.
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

namespace {

// Reads just enough JSON to step over the scalar members at the head of an object.
struct Head {
  std::string_view body;
  std::size_t at = 0;

  bool more() const { return at < body.size(); }
  char peek() const { return body[at]; }

  void skip_space() {
    while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++at;
  }

  bool take(char c) {
    skip_space();
    if (!more() || peek() != c) return false;
    ++at;
    return true;
  }

  // A string without escapes; nullopt for one with escapes or one cut off.
  std::optional<std::string_view> plain_string() {
    if (!take('"')) return std::nullopt;
    std::size_t end = body.find_first_of("\"\\", at);
    if (end == std::string_view::npos || body[end] != '"') return std::nullopt;
    std::string_view text = body.substr(at, end - at);
    at = end + 1;
    return text;
  }

  // A number, true, false or null; false for anything else (an object, an array, a string).
  bool skip_word() {
    // Takes any run of these characters without checking that it is valid JSON; the decoder does
    // that.
    skip_space();
    std::size_t start = at;
    while (more() && (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '-' ||
                      peek() == '+' || peek() == '.')) {
      ++at;
    }
    return at > start;
  }
};

bool is_next_key(std::string_view key) {
  constexpr std::string_view next = "next";
  if (key.size() != next.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != next[i]) return false;
  }
  return true;
}

}  // namespace

// For {"count":2,"next":"/a?offset=50","results":[ it skips 2, keeps the link and stops at the
// bracket. The result points into `body` and must not outlive it.
std::optional<std::string_view> peek_next_link(std::string_view body) {
  Head head{body};
  if (!head.take('{')) return std::nullopt;
  std::optional<std::string_view> next;
  do {
    head.skip_space();
    if (!head.more() || head.peek() != '"') break;
    auto key = head.plain_string();
    if (!key || !head.take(':')) break;
    head.skip_space();
    if (is_next_key(*key)) {
      if (head.more() && head.peek() == '"') {
        // Scanning goes on after a hit, so with duplicate keys in the head the last one wins.
        next = head.plain_string();
        if (!next) return std::nullopt;
      } else {
        next.reset();  // null, or a kind the decoder takes for no link
        if (!head.skip_word()) return std::nullopt;
      }
    } else if (head.more() && head.peek() == '"') {
      if (!head.plain_string()) break;
    } else if (!head.skip_word()) {
      break;  // "results", or any other object or array: the head ends here
    }
  } while (head.take(','));
  return next;
}

// Only path and query come from the link; scheme, credentials, host and port come from base_url. A
// link naming another host therefore cannot draw the request, and the token with it, away from the
// configured server.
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
