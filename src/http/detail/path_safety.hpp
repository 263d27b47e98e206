// Turning a request's decoded path into a path under the served root.
//
// clean_file_path walks the path segment by segment: empty and "." segments vanish, ".." drops the
// segment before it and never climbs above "/". The result always begins with "/" and has no
// trailing slash (except "/" itself), so joining it to a root can only name something inside.
//
//   assert(clean_file_path("a/../../etc//passwd") == "/etc/passwd");
#pragma once

#include <string>
#include <string_view>

namespace wiremap::http::detail {

[[nodiscard]] std::string clean_file_path(std::string_view path);

// The last segment of a cleaned path: last_segment("/css/site.css") == "site.css"; "" for "/".
[[nodiscard]] std::string_view last_segment(std::string_view cleaned);

}  // namespace wiremap::http::detail
