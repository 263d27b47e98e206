#include "graph/detail/json_string.hpp"

#include <array>
#include <cstddef>

namespace wiremap::graph::detail {

namespace {

// Bytes copied without a look: printable ASCII except the few that need an escape.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// The length of the well-formed UTF-8 sequence that starts at text[at] with a lead byte of
// 0x80 or more, or 0 when that byte starts none (RFC 3629, section 4: no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t sequence_length(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t k) -> unsigned char {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0;
  };
  const unsigned char lead = byte(0);
  auto tail = [&](std::size_t from, std::size_t to) {
    for (std::size_t k = from; k < to; ++k)
      if (!in(byte(k), 0x80, 0xBF)) return false;
    return true;
  };
  if (in(lead, 0xC2, 0xDF)) return tail(1, 2) ? 2 : 0;
  if (lead == 0xE0) return in(byte(1), 0xA0, 0xBF) && tail(2, 3) ? 3 : 0;
  if (lead == 0xED) return in(byte(1), 0x80, 0x9F) && tail(2, 3) ? 3 : 0;
  if (in(lead, 0xE1, 0xEF)) return tail(1, 3) ? 3 : 0;
  if (lead == 0xF0) return in(byte(1), 0x90, 0xBF) && tail(2, 4) ? 4 : 0;
  if (lead == 0xF4) return in(byte(1), 0x80, 0x8F) && tail(2, 4) ? 4 : 0;
  if (in(lead, 0xF1, 0xF3)) return tail(1, 4) ? 4 : 0;
  return 0;
}

// The escape for an ASCII byte that kPlain excludes.
void append_ascii_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, sizeof escape);
    }
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t at = 0;
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (kPlain[c]) {
      ++at;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t length = sequence_length(text, at);
      // U+2028 and U+2029 end a line in older JavaScript; everything else stays in the run.
      const bool line_break = length == 3 && c == 0xE2 && text[at + 1] == '\x80' &&
                              (text[at + 2] == '\xA8' || text[at + 2] == '\xA9');
      if (length != 0 && !line_break) {
        at += length;
        continue;
      }
      out.append(text.data() + run, at - run);
      if (length == 0) {
        out += "\\ufffd";
        at += 1;
      } else {
        out += text[at + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        at += 3;
      }
      run = at;
      continue;
    }
    out.append(text.data() + run, at - run);
    append_ascii_escape(out, c);
    run = ++at;
  }
  out.append(text.data() + run, at - run);
  out += '"';
}

}  // namespace wiremap::graph::detail
