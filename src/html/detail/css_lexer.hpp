// Style content as a CSS lexer sees it: code, strings, url(...) and comments.
//
// With an emitter (style element content) it also rewrites the text: a block comment becomes
// one space and a line comment ("//" to the end of the line) is left out. The HTML parser
// ends a style element at the first "</style", whatever the CSS around it, so the lexer
// stops there in every state. Without an emitter (a style attribute) it only tracks where it
// is.
//
//   CssContext css;
//   const char* stop = lex_css(css, text.begin(), text.end(), &emitter);
//   // stop == text.end(), or the "<" of the "</style" that ends the element
#pragma once

#include "html/detail/emitter.hpp"

#include <cstdint>

namespace wiremap::html::detail {

enum class Css : std::uint8_t {
  Code,
  DqString,
  SqString,
  UrlOpen,  // just after "url(": a quote may follow
  Url,      // inside an unquoted url(...), where "//" is part of the address
  BlockComment,
  LineComment,
};

struct CssContext {
  Css state = Css::Code;
  bool escaped = false;  // the previous byte was a backslash in a string
};

const char* lex_css(CssContext& css, const char* p, const char* end, Emitter* emit);

inline bool in_comment(const CssContext& css) {
  return css.state == Css::BlockComment || css.state == Css::LineComment;
}

}  // namespace wiremap::html::detail
