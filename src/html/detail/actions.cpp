/*
 * Splits template source into a flat list of nodes: stretches of text, dots and decoded string
 * literals. The scan alternates between finding the next "{{" and finding its matching "}}", then
 * classifies what lies between. Text nodes carry only start and end offsets into the source, while
 * literal nodes also carry their decoded value. The helpers above the parser step over quoted
 * strings, decode escapes and shorten actions for error messages. The first problem ends the parse
 * with an error tied to a source position, so no partial list is returned.
 */
#include "html/detail/actions.hpp"

#include "html/detail/position.hpp"

#include <cstdint>

namespace wiremap::html::detail {
namespace {

using Node = Template::Node;

// These four bytes decide both what trimming removes and whether a '-' counts as a trim marker, so
// changing the set changes both.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Accepts either case, so 'f' and 'F' both give 15; -1 marks a byte that is no hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point already checked by decode_quoted: at most 0x10FFFF and no surrogate. For
// example, U+00E9 takes the two-byte branch and becomes C3 A9.
void append_utf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Reads `digits` hex digits at body[i...]; -1 when they are not all there.
long read_hex(std::string_view body, std::size_t i, int digits) {
  if (i + digits > body.size()) return -1;
  long value = 0;
  for (int k = 0; k < digits; ++k) {
    int h = hex_value(body[i + k]);
    if (h < 0) return -1;
    value = value * 16 + h;
  }
  return value;
}

// Where the literal that starts at source[i] (a quote or back-quote) ends: one past its
// closing quote, or npos when it is never closed on its line (raw strings may span lines).
std::size_t skip_literal(std::string_view source, std::size_t i) {
  char quote = source[i];
  for (std::size_t p = i + 1; p < source.size(); ++p) {
    char c = source[p];
    if (c == quote) return p + 1;
    if (quote == '"') {
      if (c == '\n') return std::string_view::npos;
      // Skips the escaped byte, so the middle quote in "a\"b" does not end the literal.
      // Back-quoted strings give the backslash no meaning.
      if (c == '\\') ++p;
    }
  }
  return std::string_view::npos;
}

// Returns a view into the same bytes; all-blank input gives an empty view, which parse_actions
// reports as an empty action.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Caps the quoted action at 40 bytes, so a 45-byte one shows its first 40 followed by "..." inside
// the braces.
std::string shown(std::string_view action) {
  constexpr std::size_t kShown = 40;
  std::string text = "{{";
  text += action.substr(0, kShown);
  if (action.size() > kShown) text += "...";
  text += "}}";
  return text;
}

}  // namespace

// Expects the body without its quotes and appends to `out`, which may already hold a decoded
// prefix when this returns false. Every escape leaves `i` on its last byte, because the loop's own
// increment steps past it.
bool decode_quoted(std::string_view body, std::string& out) {
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == body.size()) return false;
    switch (body[i]) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case '\'':
        out += '\'';
        break;
      case 'x': {
        long v = read_hex(body, i + 1, 2);
        if (v < 0) return false;
        out += static_cast<char>(v);
        i += 2;
        break;
      }
      case 'u':
      case 'U': {
        int digits = body[i] == 'u' ? 4 : 8;
        long v = read_hex(body, i + 1, digits);
        if (v < 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        append_utf8(static_cast<std::uint32_t>(v), out);
        i += digits;
        break;
      }
      default: {
        // Three octal digits: \101 is "A".
        if (i + 3 > body.size()) return false;
        // The first digit is body[i] itself, hence the final step of 2, not 3. An unknown escape
        // letter also lands here and fails the digit check.
        int v = 0;
        for (int k = 0; k < 3; ++k) {
          char d = body[i + k];
          if (d < '0' || d > '7') return false;
          v = v * 8 + (d - '0');
        }
        // Three octal digits reach 511, but the result must fit one byte: \377 is 255 and passes,
        // \400 is 256 and fails.
        if (v > 255) return false;
        out += static_cast<char>(v);
        i += 2;
      }
    }
  }
  return true;
}

// Tracing `a {{- . -}} b`: the action opens at 2 and closes at 9, the markers pull the text end
// back to 1 and push the next start to 12, giving Text [0,1), Dot [2,11) and Text [12,13).
Result<std::vector<Node>> parse_actions(std::string_view name, std::string_view source) {
  std::vector<Node> nodes;
  const std::size_t n = source.size();
  std::size_t text_begin = 0;
  auto error = [&](std::size_t at, std::string_view what) {
    return fail(located(name, source, at, what));
  };

  for (;;) {
    std::size_t open = source.find("{{", text_begin);
    if (open == std::string_view::npos) {
      if (text_begin < n) nodes.push_back(Node{Node::Kind::Text, text_begin, n, {}});
      return nodes;
    }

    std::size_t p = open + 2;
    // The '-' needs whitespace after it to be a marker; in `{{-3}}` it stays part of the content.
    bool trim_before = p + 1 < n && source[p] == '-' && is_space(source[p + 1]);
    if (trim_before) ++p;
    const std::size_t content_begin = p;

    // Find the closing "}}", stepping over literals and comments, which may hold one.
    std::size_t close = std::string_view::npos;
    while (p < n) {
      char c = source[p];
      if (c == '}' && p + 1 < n && source[p + 1] == '}') {
        close = p;
        break;
      }
      if (c == '"' || c == '`') {
        std::size_t past = skip_literal(source, p);
        if (past == std::string_view::npos) return error(p, "unterminated string in action");
        p = past;
      } else if (c == '/' && p + 1 < n && source[p + 1] == '*') {
        std::size_t end = source.find("*/", p + 2);
        if (end == std::string_view::npos) return error(p, "unclosed comment in action");
        p = end + 2;
      } else {
        ++p;
      }
    }
    if (close == std::string_view::npos) return error(open, "unclosed action");

    std::size_t content_end = close;
    // The length check keeps both inspected bytes inside the content, so the opening marker's '-'
    // cannot be taken for the closing one.
    bool trim_after = content_end >= content_begin + 2 && source[content_end - 1] == '-' &&
                      is_space(source[content_end - 2]);
    if (trim_after) --content_end;

    std::size_t text_end = open;
    if (trim_before) {
      while (text_end > text_begin && is_space(source[text_end - 1])) --text_end;
    }
    if (text_end > text_begin) nodes.push_back(Node{Node::Kind::Text, text_begin, text_end, {}});

    std::string_view content = trim(source.substr(content_begin, content_end - content_begin));
    if (content.empty()) return error(open, "empty action {{}}");
    if (content.starts_with("/*")) {
      // A comment must be the whole action.
      std::size_t end = content.find("*/");
      // The scan for "}}" has already rejected an unclosed comment, so the search finds an end
      // here. A comment that passes adds no node, yet its trim markers still apply.
      if (end + 2 != content.size())
        return error(open, "text after a comment in " + shown(content));
    } else if (content == ".") {
      nodes.push_back(Node{Node::Kind::Dot, open, close + 2, {}});
    } else if ((content.front() == '"' || content.front() == '`') && content.size() >= 2 &&
               skip_literal(content, 0) == content.size()) {
      // Reached only when the first literal spans the whole content, so `"a" "b"` falls through to
      // the unsupported case.
      Node literal{Node::Kind::Literal, open, close + 2, {}};
      std::string_view body = content.substr(1, content.size() - 2);
      if (content.front() == '`') {
        literal.value = body;
      } else if (!decode_quoted(body, literal.value)) {
        return error(open, "malformed escape in string " + shown(content));
      }
      nodes.push_back(std::move(literal));
    } else {
      return error(open, "unsupported action " + shown(content) +
                             ": only {{.}}, a \"string\" or a `raw string` can be printed");
    }

    text_begin = close + 2;
    if (trim_after) {
      while (text_begin < n && is_space(source[text_begin])) ++text_begin;
    }
  }
}

}  // namespace wiremap::html::detail
