#include "graph/detail/json_output.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace wiremap::graph::detail {

namespace {

// Bytes copied without a look: printable ASCII except the few that need an escape.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) plain[static_cast<unsigned char>(c)] = false;
  return plain;
}();

// True when all eight bytes of `word` are plain, tested at once. The usual bit tricks: a byte
// is below n when (x - n) borrows out of it while its own high bit is clear, and equal to c
// when x ^ c is zero. Borrows only ever add false hits after a true one, so "none" is exact.
bool all_plain(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t flagged = (word & kHighs) | ((word - kOnes * 0x20) & ~word & kHighs) |
                                has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\')) |
                                has_zero(word ^ (kOnes * '<')) | has_zero(word ^ (kOnes * '>')) |
                                has_zero(word ^ (kOnes * '&'));
  return flagged == 0;
}

// The letter after the backslash for the characters JSON lets us write short: \" \\ \n ...
constexpr std::array<char, 256> kShortEscape = [] {
  std::array<char, 256> letter{};
  letter['"'] = '"';
  letter['\\'] = '\\';
  letter['\n'] = 'n';
  letter['\r'] = 'r';
  letter['\t'] = 't';
  letter['\b'] = 'b';
  letter['\f'] = 'f';
  return letter;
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

// U+2028 and U+2029 end a line in JavaScript before ES2019.
bool is_line_separator(std::string_view text, std::size_t at) {
  return text[at] == '\xE2' && text[at + 1] == '\x80' &&
         (text[at + 2] == '\xA8' || text[at + 2] == '\xA9');
}

}  // namespace

JsonOutput::JsonOutput(std::size_t expected_size) {
  buffer_.resize(expected_size);
  cursor_ = buffer_.data();
  end_ = cursor_ + buffer_.size();
}

void JsonOutput::grow(std::size_t room) {
  const auto used = static_cast<std::size_t>(cursor_ - buffer_.data());
  buffer_.resize(std::max(2 * buffer_.size(), used + room));
  cursor_ = buffer_.data() + used;
  end_ = buffer_.data() + buffer_.size();
}

std::string JsonOutput::take() {
  buffer_.resize(static_cast<std::size_t>(cursor_ - buffer_.data()));
  std::string bytes = std::move(buffer_);
  buffer_.clear();
  cursor_ = end_ = buffer_.data();
  return bytes;
}

void JsonOutput::string(std::string_view text) {
  raw('"');
  auto plain_word_at = [&](std::size_t at) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, sizeof word);
    return all_plain(word);
  };
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t at = 0;
  while (at < text.size()) {
    // Names are mostly plain ASCII: skip them a word at a time, and take the last few bytes
    // as the (overlapping) last word rather than one by one.
    while (at + 8 <= text.size() && plain_word_at(at)) at += 8;
    if (at < text.size() && at + 8 > text.size() && text.size() >= 8 &&
        plain_word_at(text.size() - 8)) {
      at = text.size();
    }
    if (at == text.size()) break;

    const auto c = static_cast<unsigned char>(text[at]);
    if (kPlain[c]) {
      ++at;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t length = sequence_length(text, at);
      if (length != 0 && !(length == 3 && is_line_separator(text, at))) {
        at += length;  // valid UTF-8 stays in the run
        continue;
      }
    }
    raw(text.substr(run, at - run));
    at = escape(text, at);
    run = at;
  }
  raw(text.substr(run));
  raw('"');
}

// Writes the escape for the byte or sequence at text[at]; returns the position after it.
std::size_t JsonOutput::escape(std::string_view text, std::size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  if (kShortEscape[c] != 0) {
    const char escape[] = {'\\', kShortEscape[c]};
    raw(std::string_view(escape, sizeof escape));
    return at + 1;
  }
  if (c < 0x80) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    raw(std::string_view(escape, sizeof escape));
    return at + 1;
  }
  if (sequence_length(text, at) == 3) {  // a line separator
    raw(text[at + 2] == '\xA8' ? "\\u2028" : "\\u2029");
    return at + 3;
  }
  raw("\\ufffd");
  return at + 1;
}

}  // namespace wiremap::graph::detail
