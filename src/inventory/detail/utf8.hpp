// UTF-8 repair for decoded JSON text.
//
// make_valid_utf8 replaces each byte that is not part of a well-formed UTF-8 sequence (Unicode
// table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF) with U+FFFD, one
// replacement per byte; valid text is left untouched.
//   std::string s = "a\xFF" "b";  make_valid_utf8(s);  assert(s == "a\uFFFD" "b");
//
// replace_lone_surrogate_escapes rewrites, in JSON text, each \uXXXX escape of a surrogate that
// is not half of a high-low pair into \ufffd (same length, so byte offsets keep their meaning).
// It returns whether it changed anything.
//   std::string j = R"(["\ud800"])";  assert(replace_lone_surrogate_escapes(j));
//   assert(j == R"(["\ufffd"])");
#pragma once

#include <string>

namespace wiremap::inventory::detail {

void make_valid_utf8(std::string& text);

[[nodiscard]] bool replace_lone_surrogate_escapes(std::string& json);

}  // namespace wiremap::inventory::detail
