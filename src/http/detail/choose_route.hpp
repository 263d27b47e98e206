// Which route answers a request, decided from the request-target, its escaped path and its
// query alone.
//
// "*" is rejected. A path that is not clean is redirected to its clean form (escapes kept, the
// query appended; a backslash or control byte escaped so that no browser reads the location as
// another host). The clean path is then matched segment by segment, each segment decoded
// before it is compared: a pattern ending in "/" matches the paths below it, any other pattern
// matches exactly, and the most specific match wins. A path naming a "/"-pattern without its
// slash ("/static" for "/static/") is redirected to it, unless it has an exact route.
//
//   choose_route({"/static/", "/api/data", "/"}, "/api/data?x", "/api/data", "x")
//       == RouteChoice{RouteChoice::Kind::handle, "", 1}
//   choose_route(patterns, "/a//b?q", "/a//b", "q").location == "/a/b?q"
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace wiremap::http::detail {

struct RouteChoice {
  enum class Kind {
    reject,     // 400, no handler
    redirect,   // 301 to location
    handle,     // run patterns[route]
    not_found,  // no pattern matches (only when no "/" route exists)
  };
  Kind kind = Kind::not_found;
  std::string location;
  std::size_t route = 0;

  friend bool operator==(const RouteChoice&, const RouteChoice&) = default;
};

[[nodiscard]] RouteChoice choose_route(std::span<const std::string_view> patterns,
                                       std::string_view target, std::string_view escaped_path,
                                       std::string_view query);

}  // namespace wiremap::http::detail
