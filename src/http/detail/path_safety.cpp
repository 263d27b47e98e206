/*
 * Splits the path into views of the caller's buffer, kept as a stack that ".." pops, then joins
 * the survivors into a new string.
 */
#include "http/detail/path_safety.hpp"

#include <vector>

namespace wiremap::http::detail {

std::string clean_file_path(std::string_view path) {
  std::vector<std::string_view> kept;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view segment = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);

    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      // For "a/../../b" the first ".." pops "a", the second finds nothing to pop, and "/b"
      // results.
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(segment);
  }

  if (kept.empty()) return "/";
  std::string cleaned;
  for (const auto segment : kept) {
    cleaned += '/';
    cleaned += segment;
  }
  return cleaned;
}

std::string_view last_segment(std::string_view cleaned) {
  const auto slash = cleaned.rfind('/');
  // A view into the argument, so it must not outlive that buffer.
  return slash == std::string_view::npos ? cleaned : cleaned.substr(slash + 1);
}

}  // namespace wiremap::http::detail
