// The encoder's output buffer: one std::string written through a raw cursor, so that the many
// short pieces of an element list cost a compare and a copy each, not a call into std::string.
//
// string() writes a JSON string literal as the data route wants it, safe to embed in HTML and
// JavaScript: `"` and `\` get a backslash; \n \r \t \b \f their short escapes; other bytes below
// 0x20 \u00xx (lower-case hex); `<` `>` `&` and U+2028, U+2029 their \u form; each byte that is
// not part of a well-formed UTF-8 sequence (RFC 3629) becomes \ufffd, one per byte. Everything
// else is copied as it is.
//   JsonOutput out(16); out.string("a<b\xff"); out.take() == R"("a\u003cb\ufffd")"
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace wiremap::graph::detail {

class JsonOutput {
 public:
  // `expected_size` is reserved up front; the buffer grows past it when needed.
  explicit JsonOutput(std::size_t expected_size);

  // Appends bytes as they are (punctuation and keys).
  void raw(std::string_view bytes) {
    ensure(bytes.size());
    std::memcpy(cursor_, bytes.data(), bytes.size());
    cursor_ += bytes.size();
  }
  // A literal's length is known here, so its copy compiles to a few moves, not a call.
  template <std::size_t N>
  void raw(const char (&literal)[N]) {
    ensure(N - 1);
    std::memcpy(cursor_, literal, N - 1);
    cursor_ += N - 1;
  }
  void raw(char byte) {
    ensure(1);
    *cursor_++ = byte;
  }

  // Appends `text` as a quoted, escaped JSON string.
  void string(std::string_view text);

  // The bytes written so far; the output is left empty.
  [[nodiscard]] std::string take();

 private:
  void ensure(std::size_t room) {
    if (static_cast<std::size_t>(end_ - cursor_) < room) grow(room);
  }
  void grow(std::size_t room);
  std::size_t escape(std::string_view text, std::size_t at);

  std::string buffer_;
  char* cursor_;
  char* end_;
};

}  // namespace wiremap::graph::detail
