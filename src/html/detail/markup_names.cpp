/*
 * Turns names found in markup into the enums that steer the scanner. Element and attribute names
 * are compared as given, so callers must fold them to lower case first, while a script type is
 * trimmed and folded here. The element found for a tag is passed on to classify_attribute(), which
 * needs it to single out a script's type; the value of that attribute then goes to
 * classify_script_type(). Nothing is stored, so a result depends on the arguments alone.
 */
#include "html/detail/markup_names.hpp"

#include "html/detail/emitter.hpp"

#include <string>

namespace wiremap::html::detail {
namespace {

void lower_append(std::string& to, char c) {
  to += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

std::string_view trim_space(std::string_view s) {
  while (!s.empty() && is_html_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_html_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

Element classify_element(std::string_view name) {
  if (name == "script") return Element::Script;
  if (name == "style") return Element::Style;
  if (name == "title") return Element::Title;
  if (name == "textarea") return Element::Textarea;
  return Element::None;
}

// The names are literals, so the returned view stays valid, and its length tells a caller how far
// to step past "</".
std::string_view element_name(Element e) {
  switch (e) {
    case Element::Script:
      return "script";
    case Element::Style:
      return "style";
    case Element::Title:
      return "title";
    case Element::Textarea:
      return "textarea";
    case Element::None:
      break;
  }
  return "";
}

namespace {

bool is_url_attribute(std::string_view name) {
  using namespace std::string_view_literals;
  // The first letter narrows the comparisons to a few names. An empty name has no first byte and
  // takes the default branch.
  switch (name.empty() ? 0 : name[0]) {
    case 'a':
      if (name == "action"sv || name == "archive"sv) return true;
      break;
    case 'b':
      if (name == "background"sv) return true;
      break;
    case 'c':
      if (name == "cite"sv || name == "classid"sv || name == "codebase"sv) return true;
      break;
    case 'd':
      if (name == "data"sv) return true;
      break;
    case 'f':
      if (name == "formaction"sv) return true;
      break;
    case 'i':
      if (name == "icon"sv || name == "itemtype"sv || name == "itemid"sv) return true;
      break;
    case 'l':
      if (name == "longdesc"sv) return true;
      break;
    case 'm':
      if (name == "manifest"sv) return true;
      break;
    case 'p':
      if (name == "ping"sv || name == "poster"sv || name == "profile"sv) return true;
      break;
    case 'u':
      if (name == "usemap"sv) return true;
      break;
    default:
      break;
  }
  // href, src, xlink:href, srcset, imagesrcset, ...: a name that holds href, src, url or uri.
  // Each of them has an "r" second, so only the bytes around an "r" need a look.
  for (std::size_t i = 1; i + 1 < name.size(); ++i) {
    if (name[i] != 'r') continue;
    char before = name[i - 1];
    char after = name[i + 1];
    // The loop bounds leave one byte on either side of the "r"; only "href" needs a second byte
    // after it, hence the extra length test. In "data-src" the "r" at 6 stands between "s" and
    // "c"; in "xlink:href" the one at 7 follows "h" and precedes "ef".
    if ((before == 's' && after == 'c') || (before == 'u' && (after == 'l' || after == 'i')) ||
        (before == 'h' && after == 'e' && i + 2 < name.size() && name[i + 2] == 'f')) {
      return true;
    }
  }
  return false;
}

}  // namespace

AttrKind classify_attribute(std::string_view name, Element element) {
  // The order settles overlaps: a name that begins with "on" is script even if it also holds
  // letters such as "src" that the URL test would match.
  if (element == Element::Script && name == "type") return AttrKind::ScriptType;
  if (name.starts_with("on")) return AttrKind::Script;
  if (name == "style") return AttrKind::Style;
  if (is_url_attribute(name)) return AttrKind::Url;
  return AttrKind::Plain;
}

ScriptKind classify_script_type(std::string_view type) {
  // Parameters are cut off first: "text/javascript; charset=utf-8" is compared as
  // "text/javascript". Without a ";" find() returns npos and substr() keeps the whole value.
  type = trim_space(type.substr(0, type.find(';')));
  std::string t;
  for (char c : type) lower_append(t, c);
  // The empty entry makes a missing value, or one of white space alone, count as JavaScript.
  static constexpr std::string_view kJavaScript[] = {"",
                                                     "module",
                                                     "text/javascript",
                                                     "application/javascript",
                                                     "text/ecmascript",
                                                     "application/ecmascript",
                                                     "application/x-javascript",
                                                     "application/x-ecmascript",
                                                     "text/x-javascript",
                                                     "text/x-ecmascript",
                                                     "text/jscript",
                                                     "text/livescript",
                                                     "text/javascript1.0",
                                                     "text/javascript1.1",
                                                     "text/javascript1.2",
                                                     "text/javascript1.3",
                                                     "text/javascript1.4",
                                                     "text/javascript1.5"};
  for (std::string_view js : kJavaScript) {
    if (t == js) return ScriptKind::JavaScript;
  }
  // The suffix test catches types such as "application/ld+json".
  if (t == "application/json" || t == "text/json" || t == "importmap" || t == "speculationrules" ||
      t.ends_with("+json")) {
    return ScriptKind::Json;
  }
  return ScriptKind::Other;
}

}  // namespace wiremap::html::detail
