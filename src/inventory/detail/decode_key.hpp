// Matching of JSON object keys against our field keys, as NetBox's clients have always read
// them: exactly, or else without regard to case.
//
// `field` is one of our keys: lower-case ASCII letters, digits and '_'. A key matches when it
// equals `field` after ASCII letters are lower-cased and the two non-ASCII letters whose simple
// case folding is an ASCII letter are folded: U+212A KELVIN SIGN to 'k' and U+017F LATIN SMALL
// LETTER LONG S to 's'. No other non-ASCII character folds to ASCII (U+0130 and U+0131, the
// dotted and dotless i, fold only to themselves), so any other one means no match.
//   assert(key_matches("Results", "results") && key_matches("re\u017Fults", "results"));
//   assert(!key_matches("\u0130d", "id"));
#pragma once

#include <string_view>

namespace wiremap::inventory::detail {

[[nodiscard]] bool key_matches_folded(std::string_view key, std::string_view field);

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Inline because it runs for every key of every record: most keys differ from a field in their
// first ASCII letter and are turned away here.
[[nodiscard]] inline bool key_matches(std::string_view key, std::string_view field) {
  if (key.size() == field.size() && key == field) return true;
  if (key.empty() || field.empty()) return false;
  if (static_cast<unsigned char>(key[0]) < 0x80 && ascii_lower(key[0]) != field[0]) return false;
  return key_matches_folded(key, field);
}

}  // namespace wiremap::inventory::detail
