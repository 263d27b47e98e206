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

[[nodiscard]] bool key_matches(std::string_view key, std::string_view field);

}  // namespace wiremap::inventory::detail
