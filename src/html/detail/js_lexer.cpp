#include "html/detail/js_lexer.hpp"

#include <string_view>

namespace wiremap::html::detail {
namespace {

// U+2028 and U+2029, the line terminators beyond CR and LF, in UTF-8: E2 80 A8 / E2 80 A9.
bool is_unicode_break(const char* p, const char* end) {
  return end - p >= 3 && p[0] == '\xE2' && p[1] == '\x80' && (p[2] == '\xA8' || p[2] == '\xA9');
}

// Bytes that continue a name or number: ASCII letters, digits, "_", "$" and every byte of a
// non-ASCII character (U+2028 and U+2029 are told apart where they start, at 0xE2).
struct WordBytes {
  bool table[256] = {};
  constexpr WordBytes() {
    for (int c = 0; c < 256; ++c) {
      table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '_' || c == '$' || c >= 0x80;
    }
  }
};
constexpr WordBytes kWordBytes;

// Bytes that may matter inside a literal or regular expression; runs of others are skipped.
struct LiteralStops {
  bool table[256] = {};
  constexpr LiteralStops() {
    for (unsigned char c : {'\\', '"', '\'', '`', '$', '<', '\n', '\r', '[', ']', '/'}) {
      table[c] = true;
    }
  }
};
constexpr LiteralStops kLiteralStops;

const char* skip_plain(const char* p, const char* end) {
  while (p < end && !kLiteralStops.table[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

bool is_word_byte(unsigned char c) {
  return kWordBytes.table[c];
}

// Words after which an expression, and so a regular expression, may begin.
bool keyword_allows_regex(std::string_view word) {
  using namespace std::string_view_literals;
  switch (word.size()) {
    case 2:
      return word == "in"sv || word == "of"sv || word == "do"sv;
    case 3:
      return word == "new"sv;
    case 4:
      return word == "void"sv || word == "case"sv || word == "else"sv;
    case 5:
      return word == "throw"sv || word == "yield"sv || word == "await"sv;
    case 6:
      return word == "return"sv || word == "typeof"sv || word == "delete"sv;
    case 10:
      return word == "instanceof"sv;
    default:
      return false;
  }
}

class Lexer {
 public:
  Lexer(JsContext& js, const char* end, Emitter* emit) : js_(js), end_(end), emit_(emit) {}

  const char* run(const char* p) {
    while (p < end_ && !found_end_) {
      switch (js_.state) {
        case Js::Code:
          p = code(p);
          break;
        case Js::DqString:
          p = quoted(p, '"');
          break;
        case Js::SqString:
          p = quoted(p, '\'');
          break;
        case Js::Template:
          p = template_literal(p);
          break;
        case Js::Regex:
        case Js::RegexClass:
          p = regex(p);
          break;
        case Js::BlockComment:
          p = block_comment(p);
          break;
        case Js::LineComment:
          p = line_comment(p);
          break;
      }
    }
    return p;
  }

 private:
  void enter(Js state) { js_.state = state; }

  // A literal or regex ends: what follows is an operator position.
  void leave_literal() {
    js_.state = Js::Code;
    js_.regex_ok = false;
    js_.line_start = false;
  }

  void begin_comment(const char* p, Js kind) {
    if (emit_) emit_->flush(p);
    js_.state = kind;
    js_.comment_break = false;
  }

  const char* code(const char* p) {
    while (p < end_) {
      auto c = static_cast<unsigned char>(*p);
      if (is_word_byte(c) && !(c == 0xE2 && is_unicode_break(p, end_))) {
        const char* word = p;
        while (p < end_ && is_word_byte(static_cast<unsigned char>(*p)) &&
               !(*p == '\xE2' && is_unicode_break(p, end_))) {
          ++p;
        }
        js_.regex_ok = keyword_allows_regex(std::string_view(word, p - word));
        js_.line_start = false;
        continue;
      }
      switch (c) {
        case ' ':
        case '\t':
        case '\v':
        case '\f':
          ++p;
          continue;
        case '\n':
        case '\r':
          js_.line_start = true;
          ++p;
          continue;
        case 0xE2:  // a line terminator (a word byte would have been taken above)
          js_.line_start = true;
          p += 3;
          continue;
        case '"':
          enter(Js::DqString);
          return p + 1;
        case '\'':
          enter(Js::SqString);
          return p + 1;
        case '`':
          enter(Js::Template);
          return p + 1;
        case '/':
          if (p + 1 < end_ && p[1] == '*') {
            begin_comment(p, Js::BlockComment);
            return p + 2;
          }
          if (p + 1 < end_ && p[1] == '/') {
            begin_comment(p, Js::LineComment);
            return p + 2;
          }
          if (js_.regex_ok) {
            enter(Js::Regex);
            return p + 1;
          }
          break;  // division
        case '<':
          if (emit_ && is_end_tag(p, end_, "script")) {
            found_end_ = true;
            return p;
          }
          if (end_ - p >= 4 && std::string_view(p, 4) == "<!--") {
            begin_comment(p, Js::LineComment);
            return p + 4;
          }
          break;
        case '-':
          if (js_.line_start && end_ - p >= 3 && std::string_view(p, 3) == "-->") {
            begin_comment(p, Js::LineComment);
            return p + 3;
          }
          if (p + 1 < end_ && p[1] == '-') {
            js_.regex_ok = false;  // x-- / 2 divides
            js_.line_start = false;
            p += 2;
            continue;
          }
          break;
        case '+':
          if (p + 1 < end_ && p[1] == '+') {
            js_.regex_ok = false;
            js_.line_start = false;
            p += 2;
            continue;
          }
          break;
        case ')':
        case ']':
          js_.regex_ok = false;
          js_.line_start = false;
          ++p;
          continue;
        case '{':
          ++js_.braces;
          break;
        case '}':
          if (js_.templates > 0 && js_.braces == js_.template_braces[js_.templates - 1]) {
            --js_.templates;
            enter(Js::Template);
            return p + 1;
          }
          --js_.braces;
          break;  // after a block a statement, and so a regex, may begin
        default:
          break;
      }
      // Any other punctuator: an expression may follow.
      js_.regex_ok = true;
      js_.line_start = false;
      ++p;
    }
    return p;
  }

  // At a "<" inside a literal: hide it if it could open or close an element.
  void guard_lt(const char* p, bool after_backslash) {
    if (!emit_) return;
    if (!starts_with_nocase(p + 1, end_, "script") && !starts_with_nocase(p + 1, end_, "/script") &&
        !starts_with_nocase(p + 1, end_, "!--")) {
      return;
    }
    // After a backslash only the rest of the escape is written: "\<" becomes "\x3C".
    std::string_view with = js_.json ? "\\u003C" : "\\x3C";
    if (after_backslash) with.remove_prefix(1);
    emit_->replace(p, p + 1, with);
  }

  // Handles a byte after a backslash; true when it was one.
  bool escaped_byte(const char* p) {
    if (!js_.escaped) return false;
    js_.escaped = false;
    if (*p == '<') guard_lt(p, true);
    return true;
  }

  const char* quoted(const char* p, char quote) {
    for (; p < end_; ++p) {
      if (escaped_byte(p)) continue;
      p = skip_plain(p, end_);
      if (p == end_) break;
      char c = *p;
      if (c == '\\') {
        js_.escaped = true;
      } else if (c == quote) {
        leave_literal();
        return p + 1;
      } else if (c == '\n' || c == '\r') {
        leave_literal();  // never closed on its line: the engine rejects it; carry on as code
        return p;
      } else if (c == '<') {
        guard_lt(p, false);
      }
    }
    return p;
  }

  const char* template_literal(const char* p) {
    for (; p < end_; ++p) {
      if (escaped_byte(p)) continue;
      p = skip_plain(p, end_);
      if (p == end_) break;
      char c = *p;
      if (c == '\\') {
        js_.escaped = true;
      } else if (c == '`') {
        leave_literal();
        return p + 1;
      } else if (c == '$' && p + 1 < end_ && p[1] == '{') {
        if (js_.templates == kMaxTemplateNesting) {
          js_.too_deep = true;
          return end_;
        }
        js_.template_braces[js_.templates++] = js_.braces;
        js_.state = Js::Code;
        js_.regex_ok = true;
        js_.line_start = false;
        return p + 2;
      } else if (c == '<') {
        guard_lt(p, false);
      }
    }
    return p;
  }

  const char* regex(const char* p) {
    for (; p < end_; ++p) {
      if (escaped_byte(p)) continue;
      p = skip_plain(p, end_);
      if (p == end_) break;
      char c = *p;
      if (c == '\\') {
        js_.escaped = true;
      } else if (c == '[') {
        js_.state = Js::RegexClass;
      } else if (c == ']' && js_.state == Js::RegexClass) {
        js_.state = Js::Regex;
      } else if (c == '/' && js_.state == Js::Regex) {
        leave_literal();
        return p + 1;
      } else if (c == '\n' || c == '\r') {
        leave_literal();
        return p;
      } else if (c == '<') {
        guard_lt(p, false);
      }
    }
    return p;
  }

  const char* block_comment(const char* p) {
    while (p < end_) {
      char c = *p;
      if (c == '*' && p + 1 < end_ && p[1] == '/') {
        p += 2;
        js_.state = Js::Code;
        if (js_.comment_break) js_.line_start = true;
        if (emit_) {
          emit_->append(js_.comment_break ? "\n" : " ");
          emit_->skip_to(p);
        }
        return p;
      }
      if (c == '\n' || c == '\r' || is_unicode_break(p, end_)) js_.comment_break = true;
      ++p;
    }
    return p;
  }

  const char* line_comment(const char* p) {
    for (; p < end_; ++p) {
      char c = *p;
      if (c == '\n' || c == '\r' || is_unicode_break(p, end_)) {
        js_.state = Js::Code;  // the line break itself stays
        if (emit_) emit_->skip_to(p);
        return p;
      }
      // A "</script" here belongs to the comment, as it would inside a literal: the comment
      // is left out of the output, so the element goes on to the next end tag.
    }
    return p;
  }

  JsContext& js_;
  const char* end_;
  Emitter* emit_;
  bool found_end_ = false;
};

}  // namespace

const char* lex_js(JsContext& js, const char* p, const char* end, Emitter* emit) {
  return Lexer(js, end, emit).run(p);
}

}  // namespace wiremap::html::detail
