// Where in a template a problem lies, for error texts: "index.html:12: ...".
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace wiremap::html::detail {

// The 1-based line of byte `offset` of `source`.
inline std::size_t line_of(std::string_view source, std::size_t offset) {
  offset = std::min(offset, source.size());
  return 1 + static_cast<std::size_t>(std::count(source.begin(), source.begin() + offset, '\n'));
}

// "name:line: what"
inline std::string located(std::string_view name, std::string_view source, std::size_t offset,
                           std::string_view what) {
  std::string text(name);
  text += ':';
  text += std::to_string(line_of(source, offset));
  text += ": ";
  text += what;
  return text;
}

}  // namespace wiremap::html::detail
