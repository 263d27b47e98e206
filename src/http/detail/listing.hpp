// The HTML page that lists a directory without an index.html.
//
// Entries come in ascending byte order of their names, dot names included. Each is one anchor:
// the href is the name escaped as a URL path, with "./" in front when the name holds a colon (so
// "a:b" cannot read as a scheme), then HTML-escaped; the text is the name HTML-escaped.
// Directories get "/" in both.
//
//   render_listing({{"a b", false}}) ==
//     "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
//     "<a href=\"a%20b\">a b</a>\n</pre>\n"
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wiremap::http::detail {

struct ListingEntry {
  std::string name;
  bool is_directory = false;
};

// Sorts `entries` and renders the page.
[[nodiscard]] std::string render_listing(std::vector<ListingEntry> entries);

// A relative reference to the entry `name` (a single path segment, perhaps with a trailing
// slash) of the current directory, escaped as a URL path: relative_href("a:b") == "./a:b".
[[nodiscard]] std::string relative_href(std::string_view name);

}  // namespace wiremap::http::detail
