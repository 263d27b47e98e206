/*
 * Decides whether a key spells a field once case is folded, in one walk over both strings that
 * allocates nothing. The length test runs first; the walk then takes one to three key bytes for
 * each field letter.
 */
#include "inventory/detail/decode_key.hpp"

#include <cstddef>

namespace wiremap::inventory::detail {
namespace {

constexpr std::string_view kelvin_sign = "\xE2\x84\xAA";  // U+212A, folds to 'k'
constexpr std::string_view long_s = "\xC5\xBF";           // U+017F, folds to 's'

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool case_folded_equal(std::string_view key, std::string_view field) {
  std::size_t at = 0;
  for (const char want : field) {
    if (at == key.size()) return false;
    char got = key[at];
    if (static_cast<unsigned char>(got) < 0x80) {
      got = ascii_lower(got);
      ++at;
    } else if (key.substr(at, kelvin_sign.size()) == kelvin_sign) {
      got = 'k';
      at += kelvin_sign.size();
    } else if (key.substr(at, long_s.size()) == long_s) {
      got = 's';
      at += long_s.size();
    } else {
      return false;
    }
    if (got != want) return false;
  }
  // Key bytes left over mean the field is only a prefix, as with "names" against "name".
  return at == key.size();
}

}  // namespace

bool key_matches_folded(std::string_view key, std::string_view field) {
  // A folded letter takes at most three bytes; longer keys cannot match.
  if (key.size() < field.size() || key.size() > 3 * field.size()) return false;
  return case_folded_equal(key, field);
}

}  // namespace wiremap::inventory::detail
