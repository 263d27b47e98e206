/*
 * Sorts its own copy of the entries, then builds the page in one string, with each link escaped
 * first as a URL and then as HTML.
 */
#include "http/detail/listing.hpp"

#include "base/html_escape.hpp"
#include "http/http.hpp"

#include <algorithm>

namespace wiremap::http::detail {

std::string relative_href(std::string_view name) {
  std::string href = escape_path(name);
  const std::string_view first_segment = std::string_view(name).substr(0, name.find('/'));
  // A colon after the first slash cannot end a scheme, so "a:b/" gets the prefix and "a/b:c" does
  // not.
  if (first_segment.find(':') != std::string_view::npos) href.insert(0, "./");
  return href;
}

std::string render_listing(std::vector<ListingEntry> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const ListingEntry& a, const ListingEntry& b) { return a.name < b.name; });

  std::string page =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& entry : entries) {
    // Added before escaping, so link and text both carry the slash.
    const std::string name = entry.is_directory ? entry.name + "/" : entry.name;
    page += "<a href=\"";
    page += html_escape(relative_href(name));
    page += "\">";
    page += html_escape(name);
    page += "</a>\n";
  }
  page += "</pre>\n";
  return page;
}

}  // namespace wiremap::http::detail
