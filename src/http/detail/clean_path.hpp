// The clean form of an escaped request path, as the router redirects to it.
//
// Repeated slashes collapse, "." segments go, ".." segments remove the segment before them but
// never climb above the root, and escapes stay as they were sent. A segment that spells a dot
// segment with escapes ("%2e", ".%2E", ...) counts as one, as browsers treat it, so no
// spelling reaches a handler unresolved. A trailing slash stays, and a path that ends in a dot
// segment names a directory, so it ends in a slash: clean_path("/a/b/..") == "/a/".
//
//   assert(clean_path("/a//b/./c/../%7Ex/") == "/a/b/%7Ex/");
#pragma once

#include <string>
#include <string_view>

namespace wiremap::http::detail {

[[nodiscard]] std::string clean_path(std::string_view escaped_path);

}  // namespace wiremap::http::detail
