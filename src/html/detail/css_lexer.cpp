/*
 * Runs style text through a small state machine and, given an emitter, writes it back without its
 * comments. run() hurries over plain code, hands the remaining bytes to step(), and stops at the
 * end or at an end tag. State and escape flag live in the caller's CssContext, so a string or
 * comment cut off at the end of one piece goes on in the next. Opening a comment flushes the text
 * before it and closing one skips what it held, so the two must stay paired.
 */
#include "html/detail/css_lexer.hpp"

namespace wiremap::html::detail {
namespace {

bool is_css_break(char c) {
  return c == '\n' || c == '\r' || c == '\f';
}

// The bytes at which code needs a closer look: comments, strings, "url(" and "</style".
struct CodeStops {
  bool table[256] = {};
  constexpr CodeStops() {
    for (unsigned char c : {'/', '"', '\'', '(', '<'}) table[c] = true;
  }
};
constexpr CodeStops kCodeStops;

class Lexer {
 public:
  Lexer(CssContext& css, const char* begin, const char* end, Emitter* emit)
      : css_(css), begin_(begin), end_(end), emit_(emit) {}

  const char* run(const char* p) {
    while (p < end_) {
      if (css_.state == Css::Code) p = skip_plain_code(p);
      if (p == end_) break;
      // Tested before step() and whatever the state, so an open string or comment does not hide
      // the end tag.
      if (*p == '<' && emit_ && is_end_tag(p, end_, "style")) return close_element(p);
      p = step(p);
    }
    return p;
  }

  // Most style text is selectors and declarations that need no look at all.
  const char* skip_plain_code(const char* p) {
    while (p < end_ && !kCodeStops.table[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

 private:
  // The element ends here; a comment cut short by it is still left out.
  const char* close_element(const char* p) {
    // The text before the comment was flushed when it opened, so the space lands right behind it;
    // skip_to() then starts the next run at the "<".
    if (css_.state == Css::BlockComment) emit_->append(" ");
    if (in_comment(css_)) emit_->skip_to(p);
    css_.state = Css::Code;
    return p;
  }

  const char* step(const char* p) {
    char c = *p;
    switch (css_.state) {
      case Css::Code:
        if (c == '/' && p + 1 < end_ && (p[1] == '*' || p[1] == '/')) {
          if (emit_) emit_->flush(p);
          css_.state = p[1] == '*' ? Css::BlockComment : Css::LineComment;
          return p + 2;
        }
        if (c == '"') css_.state = Css::DqString;
        if (c == '\'') css_.state = Css::SqString;
        // The distance check keeps the look back at "url" inside this piece of text.
        if (c == '(' && p - begin_ >= 3 && starts_with_nocase(p - 3, p, "url")) {
          css_.state = Css::UrlOpen;
        }
        return p + 1;
      case Css::DqString:
      case Css::SqString:
        // Taken before the tests below, so \" does not close the string and a backslash before a
        // line break carries it on.
        if (css_.escaped) {
          css_.escaped = false;
        } else if (c == '\\') {
          css_.escaped = true;
        } else if (c == (css_.state == Css::DqString ? '"' : '\'') || is_css_break(c)) {
          css_.state = Css::Code;  // a line break ends a string that was never closed
        }
        return p + 1;
      case Css::UrlOpen:
        if (is_html_space(c)) return p + 1;
        // The byte is not consumed: Code reads the quote again and opens the string, and Url reads
        // the ")" of "url()" again and closes it.
        css_.state = c == '"' || c == '\'' ? Css::Code : Css::Url;
        return p;
      case Css::Url:
        if (c == ')') css_.state = Css::Code;
        return p + 1;
      case Css::BlockComment:
        if (c == '*' && p + 1 < end_ && p[1] == '/') {
          css_.state = Css::Code;
          if (emit_) {
            emit_->append(" ");
            emit_->skip_to(p + 2);
          }
          return p + 2;
        }
        return p + 1;
      case Css::LineComment:
        if (is_css_break(c)) {
          css_.state = Css::Code;  // the line break itself stays
          if (emit_) emit_->skip_to(p);
          return p;
        }
        return p + 1;
    }
    return p + 1;
  }

  CssContext& css_;
  const char* begin_;
  const char* end_;
  Emitter* emit_;
};

}  // namespace

const char* lex_css(CssContext& css, const char* p, const char* end, Emitter* emit) {
  return Lexer(css, p, end, emit).run(p);
}

}  // namespace wiremap::html::detail
