#include "inventory/detail/utf8.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace wiremap::inventory::detail {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

bool in(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// The length of the well-formed sequence that starts text[at], or 0 when none does.
std::size_t sequence_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
  };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (in(lead, 0xC2, 0xDF)) return in(byte(1), 0x80, 0xBF) ? 2 : 0;
  if (in(lead, 0xE0, 0xEF)) {
    // E0 excludes overlong forms, ED the surrogates.
    const unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned char high = lead == 0xED ? 0x9F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) ? 3 : 0;
  }
  if (in(lead, 0xF0, 0xF4)) {
    // F0 excludes overlong forms, F4 everything above U+10FFFF.
    const unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
    return in(byte(1), low, high) && in(byte(2), 0x80, 0xBF) && in(byte(3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The offset of the first byte that is not part of valid UTF-8, or text.size().
std::size_t first_invalid(std::string_view text) {
  // Names are mostly ASCII: pass eight bytes at a time while none has its high bit set.
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & 0x8080808080808080) != 0) break;
  }
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {
      ++at;
      continue;
    }
    const std::size_t length = sequence_length(text, at);
    if (length == 0) return at;
    at += length;
  }
  return at;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the escape \uXXXX at json[at], or -1 when there is none.
int escaped_unit(std::string_view json, std::size_t at) {
  if (at + 6 > json.size() || json[at] != '\\' || json[at + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(json[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

void make_valid_utf8(std::string& text) {
  std::size_t at = first_invalid(text);
  if (at == text.size()) return;
  std::string repaired(text, 0, at);
  repaired.reserve(text.size() + 2 * replacement.size());
  while (at < text.size()) {
    const std::size_t length = sequence_length(text, at);
    if (length == 0) {
      repaired += replacement;
      ++at;
    } else {
      repaired.append(text, at, length);
      at += length;
    }
  }
  text = std::move(repaired);
}

bool replace_lone_surrogate_escapes(std::string& json) {
  bool changed = false;
  std::size_t at = json.find('\\');
  while (at != std::string::npos && at + 1 < json.size()) {
    // Every backslash starts a two-character escape inside a string (outside one it is a
    // syntax error either way), so "\\ud800" is a backslash followed by plain text.
    const int unit = escaped_unit(json, at);
    std::size_t next = at + 2;
    if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(json, at + 6))) {
      next = at + 12;
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      json.replace(at + 2, 4, "fffd");
      changed = true;
      next = at + 6;
    } else if (unit >= 0) {
      next = at + 6;
    }
    at = json.find('\\', next);
  }
  return changed;
}

}  // namespace wiremap::inventory::detail
