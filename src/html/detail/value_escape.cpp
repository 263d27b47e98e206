/*
 * Turns one value into output bytes through up to two layers of escaping. escape_value hands the
 * value to escape_inner, which picks an escaper by target; inside an attribute, that result then
 * goes through entity_escape. The helpers keep no state and append to the string they are given.
 * They work byte by byte, so multi-byte UTF-8 passes unchanged through the entity and CSS string
 * escapers but is percent-encoded in URLs.
 */
#include "html/detail/value_escape.hpp"

namespace wiremap::html::detail {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_unreserved(unsigned char c) {
  return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool is_reserved(unsigned char c) {
  constexpr std::string_view kReserved = ":/?#[]@!$&'()*+,;=";
  return kReserved.find(static_cast<char>(c)) != std::string_view::npos;
}

void entity_escape(std::string_view value, bool unquoted, std::string& out) {
  for (char ch : value) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\0':
        // U+FFFD in UTF-8 stands in for a NUL byte.
        out += "\xEF\xBF\xBD";
        break;
      default:
        // In the inner switch, `continue` moves on to the next byte of the value, while `break`
        // falls through to the line that copies the byte as it is.
        if (unquoted) {
          // Anything that would end or split an unquoted value.
          switch (ch) {
            case '\t':
              out += "&#9;";
              continue;
            case '\n':
              out += "&#10;";
              continue;
            case '\f':
              out += "&#12;";
              continue;
            case '\r':
              out += "&#13;";
              continue;
            case ' ':
              out += "&#32;";
              continue;
            case '=':
              out += "&#61;";
              continue;
            case '`':
              out += "&#96;";
              continue;
            default:
              break;
          }
        }
        out += ch;
    }
  }
}

void percent(unsigned char c, std::string& out) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// A colon marks a scheme only if it comes before any "/", "?" or "#": "a/b:c" is relative, while
// "JavaScript:x" yields "javascript" and is refused. An empty scheme or one with a leading space
// matches nothing and is refused too. Setting bit 0x20 lowercases ASCII letters and turns no other
// byte into a letter.
bool scheme_is_safe(std::string_view url) {
  std::size_t stop = url.find_first_of(":/?#");
  if (stop == std::string_view::npos || url[stop] != ':') return true;  // relative
  std::string scheme;
  for (char c : url.substr(0, stop)) scheme += static_cast<char>(c | 0x20);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

// With keep_reserved, "a%20b&c" stays as it is, because "%" is kept and existing escapes are not
// encoded twice. Without it the same value becomes "a%2520b%26c", so it cannot add a query
// parameter.
void url_escape(std::string_view value, bool keep_reserved, std::string& out) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || (keep_reserved && (is_reserved(c) || c == '%'))) {
      out += ch;
    } else {
      percent(c, out);
    }
  }
}

void js_unicode(unsigned c, std::string& out) {
  out += "\\u";
  out += kLowerHex[(c >> 12) & 15];
  out += kLowerHex[(c >> 8) & 15];
  out += kLowerHex[(c >> 4) & 15];
  out += kLowerHex[c & 15];
}

// Escapes for the body of any JavaScript (and JSON) string literal: nothing can close the
// literal, start a substitution, or end the script element.
void js_string_escape(std::string_view value, bool regex, std::string& out) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    if (regex &&
        std::string_view("\\/.*+?^$|()[]{}").find(static_cast<char>(c)) != std::string_view::npos) {
      out += '\\';
      out += static_cast<char>(c);
      continue;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '"':
      case '\'':
      case '`':
      case '$':
      case '<':
      case '>':
      case '&':
      case '+':  // "+ADw-" would read as "<" to a UTF-7 sniffer
        js_unicode(c, out);
        break;
      default:
        if (c < 0x20) {
          js_unicode(c, out);
        } else if (c == 0xE2 && i + 2 < value.size() && value[i + 1] == '\x80' &&
                   (value[i + 2] == '\xA8' || value[i + 2] == '\xA9')) {
          // U+2028 and U+2029 end a line in older engines.
          js_unicode(value[i + 2] == '\xA8' ? 0x2028 : 0x2029, out);
          // The character takes three bytes in UTF-8; the loop's own increment skips the third.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

void css_string_escape(std::string_view value, std::string& out) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0) {
      out += "\\fffd ";
    } else if (c < 0x20 || c == 0x7F ||
               std::string_view("\"&'()+/:;<>\\{}").find(ch) != std::string_view::npos) {
      // A hex escape swallows one following space; writing it always keeps the next byte.
      out += '\\';
      // The leading zero is dropped: a newline becomes "\a " and a double quote "\22 ".
      if (c >= 16) out += kLowerHex[c >> 4];
      out += kLowerHex[c & 15];
      out += ' ';
    } else {
      out += ch;
    }
  }
}

// One byte outside the list rejects the whole value: "1px solid #ccc" passes, "a:b" does not.
// Non-ASCII bytes are rejected, and an empty value passes.
bool css_value_is_safe(std::string_view value) {
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (!is_alnum(c) && std::string_view(" #%.,_-").find(ch) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The value as the innermost language needs it, before any attribute escaping.
void escape_inner(Target target, bool is_dot, std::string_view value, std::string& out) {
  switch (target) {
    case Target::Drop:
      return;
    case Target::Text:
      entity_escape(value, false, out);
      return;
    case Target::Plain:
      out += value;
      return;
    case Target::UrlStart:
      if (!scheme_is_safe(value)) {
        out += kUnsafeUrl;
        return;
      }
      url_escape(value, true, out);
      return;
    case Target::UrlPath:
      url_escape(value, true, out);
      return;
    case Target::UrlQuery:
    case Target::CssUrl:
      url_escape(value, false, out);
      return;
    case Target::JsValue:
      // The flag is needed because the value is already empty here: an ordinary empty value must
      // still print "" as a string literal.
      if (is_dot) {
        out += " null ";  // spaces keep it from joining the tokens around it
        return;
      }
      out += '"';
      js_string_escape(value, false, out);
      out += '"';
      return;
    case Target::JsString:
      js_string_escape(value, false, out);
      return;
    case Target::JsRegex:
      if (value.empty()) {
        out += "(?:)";
        return;
      }
      js_string_escape(value, true, out);
      return;
    case Target::CssValue:
      out += css_value_is_safe(value) ? value : kUnsafeCss;
      return;
    case Target::CssString:
      css_string_escape(value, out);
      return;
  }
}

}  // namespace

void escape_value(ValueContext context, bool is_dot, std::string_view value, std::string& out) {
  if (is_dot) value = {};
  if (context.wrap == Wrap::None) {
    escape_inner(context.target, is_dot, value, out);
    return;
  }
  std::string inner;
  escape_inner(context.target, is_dot, value, inner);
  entity_escape(inner, context.wrap == Wrap::AttrUnquoted, out);
}

}  // namespace wiremap::html::detail
