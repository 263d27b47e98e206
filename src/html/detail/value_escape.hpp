// Escapers for printed values, one per output context. The scanner decides the context; this
// file only turns a value into bytes that stay data there.
//
//   std::string out;
//   escape_value({Target::JsValue, Wrap::None}, false, "</script>", out);
//   assert(out == "\"\\u003c/script\\u003e\"");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wiremap::html::detail {

// Where a value lands, seen from the innermost language.
enum class Target : std::uint8_t {
  Drop,       // inside a comment that is left out: nothing is printed
  Text,       // HTML text, RCDATA and raw text: entity-escaped
  Plain,      // an ordinary attribute value: only the attribute's own escaping applies
  UrlStart,   // the beginning of a URL: unsafe schemes filtered, then normalised
  UrlPath,    // later in a URL, before "?" or "#": normalised
  UrlQuery,   // in the query or fragment: every reserved byte percent-encoded
  JsValue,    // where a script expects an expression: a quoted string literal (or null)
  JsString,   // inside a '...', "..." or `...` literal: escaped, without quotes
  JsRegex,    // inside a regular expression literal
  CssValue,   // a CSS value outside strings: only harmless characters pass
  CssString,  // inside a CSS string
  CssUrl,     // inside an unquoted url(...)
};

// What encloses the innermost language: nothing, or an HTML attribute value.
enum class Wrap : std::uint8_t { None, Attr, AttrUnquoted };

struct ValueContext {
  Target target = Target::Text;
  Wrap wrap = Wrap::None;
};

// What stands in place of a URL with a scheme other than http, https or mailto.
inline constexpr std::string_view kUnsafeUrl = "#unsafe-url";
// What stands in place of a CSS value with characters that could change the rule.
inline constexpr std::string_view kUnsafeCss = "unsafe-css";

// Appends `value` escaped for `context` to `out`. `is_dot` marks the empty data value,
// which prints nothing, except "null" where a script expects an expression and "(?:)" in a
// regular expression (so that "/{{.}}/" does not become a line comment).
void escape_value(ValueContext context, bool is_dot, std::string_view value, std::string& out);

}  // namespace wiremap::html::detail
