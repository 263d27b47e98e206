// The names of markup that change how the scanner reads what follows: elements whose content
// is not HTML text, attributes whose values hold URLs, script or style, and script types.
//
//   assert(classify_attribute("xlink:href", Element::None) == AttrKind::Url);
//   assert(classify_script_type("text/template") == ScriptKind::Other);
#pragma once

#include <cstdint>
#include <string_view>

namespace wiremap::html::detail {

enum class Element : std::uint8_t { None, Script, Style, Title, Textarea };
enum class AttrKind : std::uint8_t { Plain, Url, Script, Style, ScriptType };
enum class ScriptKind : std::uint8_t { JavaScript, Json, Other };

// Names are given in lower case.
[[nodiscard]] Element classify_element(std::string_view name);
[[nodiscard]] std::string_view element_name(Element element);  // "" for None

// on* attributes hold script, style holds CSS; URL attributes are the HTML ones that take a
// URL plus any name holding "href", "src", "url" or "uri" (data-src, imagesrcset, ...). The
// type of a script element is told apart because it decides how the content is read.
[[nodiscard]] AttrKind classify_attribute(std::string_view name, Element element);

// What a script's type attribute makes of its content: no type, "module" and the JavaScript
// MIME types are JavaScript; application/json, +json types, importmap and speculationrules are
// JSON; anything else (text/template, text/x-handlebars, ...) is raw text up to </script>.
[[nodiscard]] ScriptKind classify_script_type(std::string_view type);

}  // namespace wiremap::html::detail
