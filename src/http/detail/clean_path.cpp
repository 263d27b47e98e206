/*
 * Walks the text between slashes once, keeping segments as views on a stack that a double dot
 * pops, then joins what is left. Only dot segments are compared in escaped form; nothing is
 * decoded.
 */
#include "http/detail/clean_path.hpp"

#include <vector>

namespace wiremap::http::detail {
namespace {

bool is_escaped_dot(std::string_view s) {
  return s == "%2e" || s == "%2E";
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || is_escaped_dot(segment);
}

bool is_double_dot(std::string_view segment) {
  if (segment == "..") return true;
  if (segment.size() == 4) {  // ".%2e" or "%2e."
    return (segment[0] == '.' && is_escaped_dot(segment.substr(1))) ||
           (segment[3] == '.' && is_escaped_dot(segment.substr(0, 3)));
  }
  return segment.size() == 6 && is_escaped_dot(segment.substr(0, 3)) &&
         is_escaped_dot(segment.substr(3));
}

}  // namespace

std::string clean_path(std::string_view escaped_path) {
  std::vector<std::string_view> kept;
  bool ends_as_directory = !escaped_path.empty() && escaped_path.back() == '/';
  std::size_t start = 0;
  // `start` may equal the size, which gives a last empty segment; the next step puts it past the
  // end.
  while (start <= escaped_path.size()) {
    std::size_t slash = escaped_path.find('/', start);
    if (slash == std::string_view::npos) slash = escaped_path.size();
    std::string_view segment = escaped_path.substr(start, slash - start);
    start = slash + 1;
    if (segment.empty()) continue;
    if (is_single_dot(segment)) {
      ends_as_directory = true;
    } else if (is_double_dot(segment)) {
      // With nothing kept, the double dot is dropped: "/../a" gives "/a".
      if (!kept.empty()) kept.pop_back();
      ends_as_directory = true;
    } else {
      kept.push_back(segment);
      ends_as_directory = false;
    }
  }
  // Empty segments skip the flag, so for "/a/" it is still false from "a" here.
  if (!escaped_path.empty() && escaped_path.back() == '/') ends_as_directory = true;

  std::string clean;
  clean.reserve(escaped_path.size() + 1);
  for (std::string_view segment : kept) {
    clean += '/';
    clean += segment;
  }
  if (clean.empty() || ends_as_directory) clean += '/';
  return clean;
}

}  // namespace wiremap::http::detail
