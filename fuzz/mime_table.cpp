// MIME databases of any content, merged into the built-in table the way the file service loads
// them: globs2 only ever adds, mime.types only adds or replaces, and every type that ends up in
// the table is safe to send as a Content-Type value.
#include "http/detail/mime_table.hpp"

#include <string>
#include "check.hpp"

namespace {

using namespace wiremap::http;

bool safe_header_value(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

bool names_charset(std::string_view type) {
  std::string lower(type);
  for (char& c : lower) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return lower.find("charset=") != std::string::npos;
}

void check_table(const MimeTable& table) {
  for (const auto& [extension, type] : table) {
    FUZZ_CHECK(extension.size() >= 2 && extension[0] == '.');
    FUZZ_CHECK(safe_header_value(type));
    FUZZ_CHECK(type.find('/') != std::string::npos);
    if (type.starts_with("text/")) FUZZ_CHECK(names_charset(type));
    FUZZ_CHECK(find_content_type(table, extension) == std::string_view(type));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  const MimeTable built_in = built_in_mime_table();

  MimeTable globs = built_in;
  merge_globs2(globs, contents);
  check_table(globs);
  for (const auto& [extension, type] : built_in) FUZZ_CHECK(globs.at(extension) == type);

  MimeTable types = built_in;
  merge_mime_types(types, contents);
  check_table(types);
  for (const auto& [extension, type] : built_in) FUZZ_CHECK(types.contains(extension));

  // Merging the same file twice changes nothing more.
  MimeTable twice = globs;
  merge_globs2(twice, contents);
  FUZZ_CHECK(twice == globs);
  twice = types;
  merge_mime_types(twice, contents);
  FUZZ_CHECK(twice == types);
  return 0;
}
