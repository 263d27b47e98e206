// Request-targets as the router sees them, against the service's own route table: a parsed
// target decodes consistently, and every redirect leads somewhere that is handled after at
// most one more redirect, on this site.
#include "check.hpp"
#include "http/detail/choose_route.hpp"
#include "http/detail/target.hpp"
#include "http/http.hpp"

#include <algorithm>
#include <array>

namespace {

using namespace wiremap::http;
using namespace wiremap::http::detail;

constexpr std::array<std::string_view, 3> kRoutes = {"/static/", "/api/data", "/"};

// What the router is given for a parsed target, as the connection fills the request.
RouteChoice route(std::string_view target, const ParsedTarget& parsed) {
  Request request;
  request.path = parsed.path;
  request.raw_path = parsed.raw_path;
  request.query = parsed.query;
  return choose_route(kRoutes, target, request.escaped_path(), request.query);
}

void check_parsed(const ParsedTarget& parsed) {
  FUZZ_CHECK(parsed.path.find('\0') == std::string::npos);
  FUZZ_CHECK(percent_decode(escape_path(parsed.path)) == parsed.path);
  if (!parsed.raw_path.empty()) {
    FUZZ_CHECK(parsed.raw_path != escape_path(parsed.path));
    FUZZ_CHECK(percent_decode(parsed.raw_path) == parsed.path);
  }
}

// The request parser refuses a target with control bytes, spaces or DEL before it gets here.
bool reaches_router(std::string_view target) {
  return std::none_of(target.begin(), target.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string target(reinterpret_cast<const char*>(data), size);
  if (target.empty() || !reaches_router(target)) return 0;
  auto parsed = parse_target(target);
  if (!parsed) return 0;
  check_parsed(*parsed);

  RouteChoice choice = route(target, *parsed);
  FUZZ_CHECK(choice.kind != RouteChoice::Kind::not_found);  // "/" catches everything
  if (choice.kind == RouteChoice::Kind::handle) FUZZ_CHECK(choice.route < kRoutes.size());
  for (int redirects = 0; choice.kind == RouteChoice::Kind::redirect; ++redirects) {
    FUZZ_CHECK(redirects < 2);
    const std::string& location = choice.location;
    FUZZ_CHECK(location != target);
    // Browsers read "//" and "/\" as the start of another host.
    FUZZ_CHECK(location.starts_with('/'));
    FUZZ_CHECK(!location.starts_with("//") && !location.starts_with("/\\"));
    FUZZ_CHECK(location.find_first_of("\r\n") == std::string::npos);
    target = location;
    parsed = parse_target(target);
    FUZZ_CHECK(parsed.has_value());
    check_parsed(*parsed);
    choice = route(target, *parsed);
  }
  FUZZ_CHECK(choice.kind != RouteChoice::Kind::not_found);
  return 0;
}
