// Script content as a JavaScript lexer sees it: code, string and template literals,
// regular expressions and comments. Just enough to know what a byte is, and to tell a
// regular expression from a division by the previous significant token.
//
// With an emitter (script element content) it also rewrites the text: comments are left out
// (a block comment leaves one "\n" if it held a line break, else one space), and inside
// literals the "<" of "<script", "</script" and "<!--" becomes \x3C (\u003C in JSON, where
// \x is not allowed) so that the element cannot end there. Without one (an event handler
// attribute) it only tracks where it is.
//
// A "</script" in code or in a line comment ends the element, as it does in a browser; in a
// block comment or a literal it does not (the comment is left out, the literal rewritten).
//
//   JsContext js;
//   const char* stop = lex_js(js, text.begin(), text.end(), &emitter);
//   // stop == text.end(), or the "<" of the "</script" that ends the element
#pragma once

#include "html/detail/emitter.hpp"

#include <array>
#include <cstdint>

namespace wiremap::html::detail {

enum class Js : std::uint8_t {
  Code,
  DqString,
  SqString,
  Template,
  Regex,
  RegexClass,
  BlockComment,
  LineComment,
};

// Deepest nesting of template literals inside ${...} that the lexer follows.
inline constexpr std::size_t kMaxTemplateNesting = 32;

struct JsContext {
  Js state = Js::Code;
  bool json = false;           // a JSON script: literals are rewritten with \u003C
  bool regex_ok = true;        // a "/" here begins a regular expression
  bool line_start = true;      // nothing but space and comments so far on this line
  bool escaped = false;        // the previous byte was a backslash in a literal
  bool comment_break = false;  // the block comment so far holds a line break
  bool too_deep = false;       // template literals nested past kMaxTemplateNesting
  std::uint8_t templates = 0;  // open template literals around the code
  int braces = 0;              // open braces in the code
  std::array<int, kMaxTemplateNesting> template_braces{};  // braces when each ${ opened
};

// Lexes [p, end). Returns end, or (only with an emitter) the "<" of "</script" in code.
const char* lex_js(JsContext& js, const char* p, const char* end, Emitter* emit);

// Is the lexer inside a comment that is being left out?
inline bool in_comment(const JsContext& js) {
  return js.state == Js::BlockComment || js.state == Js::LineComment;
}

}  // namespace wiremap::html::detail
