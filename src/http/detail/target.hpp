// Splitting a request-target into the decoded path, the path as sent and the query.
//
// parse_target accepts the origin form ("/a%20b?x=1"), the absolute form ("http://host/a?x=1",
// whose path is used) and the asterisk form ("*", path "*"). It fails on a malformed
// percent-escape ("%zz", "%2"), an escaped or raw NUL, and any other form.
//
//   auto t = parse_target("/%73tatic/a%20b?x=1");
//   assert(t && t->path == "/static/a b" && t->raw_path == "/%73tatic/a%20b" && t->query == "x=1");
#pragma once

#include "base/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wiremap::http::detail {

struct ParsedTarget {
  std::string path;      // decoded
  std::string raw_path;  // as sent, only when it differs from escape_path(path)
  std::string query;     // after "?", undecoded
};

[[nodiscard]] Result<ParsedTarget> parse_target(std::string_view target);

// Decodes every %XX escape; nullopt when an escape is malformed or decodes to NUL.
[[nodiscard]] std::optional<std::string> percent_decode(std::string_view escaped);

}  // namespace wiremap::http::detail
