/*
 * Settles a request in stages, each returning before the next: the "*" target, then an unclean
 * path, then one scoring pass over the patterns. The pass keeps the best index so far and notes
 * whether some pattern lacks only the path's final slash. Path and pattern are cut segment by
 * segment in step, as views, so comparing copies nothing.
 */
#include "http/detail/choose_route.hpp"

#include "http/detail/clean_path.hpp"

#include <limits>

namespace wiremap::http::detail {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether an escaped path segment decodes to `literal`, decoding on the fly.
bool decodes_to(std::string_view escaped, std::string_view literal) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < escaped.size(); ++i, ++j) {
    char c = escaped[i];
    // A "%" without two hex digits after it stands for itself. "a%2Fb" is still one segment and
    // matches no pattern, as a literal segment holds no slash.
    if (c == '%' && i + 2 < escaped.size()) {
      int high = hex_value(escaped[i + 1]);
      int low = hex_value(escaped[i + 2]);
      if (high >= 0 && low >= 0) {
        c = static_cast<char>(high * 16 + low);
        i += 2;
      }
    }
    if (j >= literal.size() || literal[j] != c) return false;
  }
  return j == literal.size();
}

// Takes the next segment off a path that starts with "/": "/a/b" -> "a", leaving "/b".
std::string_view next_segment(std::string_view& rest) {
  // `rest` must not be empty, or substr(1) throws; fit() checks the path first.
  std::size_t end = rest.find('/', 1);
  if (end == std::string_view::npos) end = rest.size();
  std::string_view segment = rest.substr(1, end - 1);
  rest.remove_prefix(end);
  return segment;
}

enum class Fit { none, exact, below, names_directory };

// How `path` (clean, escaped) relates to `pattern` (literal).
Fit fit(std::string_view path, std::string_view pattern) {
  bool subtree = pattern.ends_with('/');
  // "/static/" becomes "/static"; "/" becomes empty, so the loop is skipped and every clean path
  // is below it.
  std::string_view wanted = subtree ? pattern.substr(0, pattern.size() - 1) : pattern;
  std::string_view rest = path;
  while (!wanted.empty()) {
    if (rest.empty()) return Fit::none;
    if (!decodes_to(next_segment(rest), next_segment(wanted))) return Fit::none;
  }
  if (!subtree) return rest.empty() ? Fit::exact : Fit::none;
  return rest.empty() ? Fit::names_directory : Fit::below;
}

// Browsers read "\\" in a path as "/" and drop tabs and line breaks, so a Location of "/\\host"
// or "/<tab>/host" would send them to another host; such bytes go out escaped.
std::string same_site(std::string path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string safe;
  safe.reserve(path.size());
  // Unsigned, because a negative char from 0x80 up would pass the <= 0x20 test. A tab goes out as
  // "%09".
  for (unsigned char c : path) {
    if (c == '\\' || c <= 0x20 || c == 0x7F) {
      safe += '%';
      safe += kHex[c >> 4];
      safe += kHex[c & 0xF];
    } else {
      safe += static_cast<char>(c);
    }
  }
  return safe;
}

}  // namespace

RouteChoice choose_route(std::span<const std::string_view> patterns, std::string_view target,
                         std::string_view escaped_path, std::string_view query) {
  auto with_query = [&](std::string path) {
    std::string location = same_site(std::move(path));
    if (!query.empty()) location.append("?").append(query);
    return location;
  };

  if (target == "*") return {RouteChoice::Kind::reject, "", 0};

  std::string clean = clean_path(escaped_path);
  // An empty path cleans to "/" and is redirected as well.
  if (clean != escaped_path) return {RouteChoice::Kind::redirect, with_query(std::move(clean)), 0};

  constexpr std::size_t kExact = std::numeric_limits<std::size_t>::max();
  std::size_t best = 0;
  std::size_t best_score = 0;
  bool found = false;
  bool names_directory = false;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    Fit f = fit(clean, patterns[i]);
    if (f == Fit::names_directory) names_directory = true;
    if (f != Fit::exact && f != Fit::below) continue;
    // Exact beats any length; otherwise the longer pattern wins, "/static/css/" (12) over
    // "/static/" (8). Of equal scores the first stays.
    std::size_t score = f == Fit::exact ? kExact : patterns[i].size();
    if (!found || score > best_score) {
      best = i;
      best_score = score;
      found = true;
    }
  }
  // With "/" and "/static/", the path "/static" does match "/", yet the redirect comes first.
  if (names_directory && best_score != kExact) {
    return {RouteChoice::Kind::redirect, with_query(clean + "/"), 0};
  }
  if (!found) return {RouteChoice::Kind::not_found, "", 0};
  return {RouteChoice::Kind::handle, "", best};
}

}  // namespace wiremap::http::detail
