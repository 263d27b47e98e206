/*
 * Turns a request-target into its decoded path, its query and, where needed, the path as sent. An
 * absolute form is first cut down to path and query, so that it and the origin form then take the
 * same steps: split at the first "?", decode the path part once, and compare its default escaping
 * with what arrived.
 */
#include "http/detail/target.hpp"

#include "http/http.hpp"

namespace wiremap::http::detail {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Folds only `a`, so `b` must be given in lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

// "http://host/p?q" -> "/p?q"; "http://host" and "http://host?q" get the root path.
std::optional<std::string> path_of_absolute_form(std::string_view target) {
  std::size_t colon = target.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = target.substr(0, colon);
  if (!iequals(scheme, "http") && !iequals(scheme, "https")) return std::nullopt;
  std::string_view rest = target.substr(colon + 3);
  std::size_t end_of_authority = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, end_of_authority);
  if (authority.empty()) return std::nullopt;
  if (end_of_authority == std::string_view::npos) return std::string("/");
  std::string_view path_and_query = rest.substr(end_of_authority);
  if (path_and_query.front() == '?') return "/" + std::string(path_and_query);
  return std::string(path_and_query);
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view escaped) {
  std::string decoded;
  decoded.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c == '%') {
      // Both digits must be present: for "%2" i + 2 equals the size 2 and decoding fails, while
      // "%2F" has size 3 and goes on.
      if (i + 2 >= escaped.size()) return std::nullopt;
      int high = hex_value(escaped[i + 1]);
      int low = hex_value(escaped[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Tested after decoding, so a raw NUL and "%00" are both refused.
    if (c == '\0') return std::nullopt;
    decoded += c;
  }
  return decoded;
}

Result<ParsedTarget> parse_target(std::string_view target) {
  if (target == "*") return ParsedTarget{"*", "", ""};

  std::string from_absolute;
  if (target.empty() || target.front() != '/') {
    auto path = path_of_absolute_form(target);
    if (!path) return fail("malformed request target");
    // `target` becomes a view into this string, which must therefore live until the function
    // returns.
    from_absolute = std::move(*path);
    target = from_absolute;
  }

  ParsedTarget parsed;
  // Split before decoding, so that an escaped "%3F" stays part of the path.
  std::size_t question = target.find('?');
  std::string_view raw = target.substr(0, question);
  if (question != std::string_view::npos) {
    parsed.query = std::string(target.substr(question + 1));
    if (parsed.query.find('\0') != std::string::npos) return fail("malformed request target");
  }
  auto decoded = percent_decode(raw);
  if (!decoded) return fail("malformed percent-escape in request path");
  parsed.path = std::move(*decoded);
  // "/a%20b" survives decoding and escaping unchanged, so raw_path stays empty; "/%73tatic" comes
  // back as "/static", so the sent form is kept.
  if (escape_path(parsed.path) != raw) parsed.raw_path = std::string(raw);
  return parsed;
}

}  // namespace wiremap::http::detail
