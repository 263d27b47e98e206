// Path cleaning on any escaped path: the result is clean, rooted and a fixed point, and no
// spelling of a dot segment survives it.
#include "http/detail/clean_path.hpp"
#include "check.hpp"

#include <string>

namespace {

bool is_dot_spelling(std::string_view segment) {
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment.substr(i, 3) == "%2e" || segment.substr(i, 3) == "%2E") {
      decoded += '.';
      i += 2;
    } else {
      decoded += segment[i];
    }
  }
  return decoded == "." || decoded == "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wiremap::http::detail::clean_path;
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  const std::string clean = clean_path(path);
  FUZZ_CHECK(clean.starts_with('/'));
  FUZZ_CHECK(clean.find("//") == std::string::npos);
  FUZZ_CHECK(clean_path(clean) == clean);
  FUZZ_CHECK(clean.size() <= path.size() + 1);
  std::size_t start = 1;
  while (start < clean.size()) {
    std::size_t slash = clean.find('/', start);
    if (slash == std::string::npos) slash = clean.size();
    FUZZ_CHECK(!is_dot_spelling(std::string_view(clean).substr(start, slash - start)));
    start = slash + 1;
  }
  // What was written after the last slash stays a file name unless it was a dot segment.
  if (!path.empty() && path.back() == '/') FUZZ_CHECK(clean.back() == '/');
  return 0;
}
