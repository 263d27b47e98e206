// The first phase of a template: the source split into literal text and actions.
//
// Actions stand between "{{" and "}}". An action is a comment {{/* ... */}}, the data value
// {{.}} or a string literal {{"..."}} / {{`...`}}; "{{- " and " -}}" trim the white space of
// the neighbouring text. Anything else, and an unclosed "{{", is an error naming the line.
//
//   auto nodes = parse_actions("t", "a {{- \"b\" -}} c");
//   assert(nodes && nodes->size() == 3 && (*nodes)[1].value == "b");  // texts "a", "c"
#pragma once

#include "base/result.hpp"
#include "html/template.hpp"

#include <string_view>
#include <vector>

namespace wiremap::html::detail {

[[nodiscard]] Result<std::vector<Template::Node>> parse_actions(std::string_view name,
                                                                std::string_view source);

// Decodes the body of a double-quoted literal (without its quotes): Go's escapes \a \b \f \n
// \r \t \v \\ \" \' \xHH \ooo \uHHHH \UHHHHHHHH. Returns false on a malformed escape.
[[nodiscard]] bool decode_quoted(std::string_view body, std::string& out);

}  // namespace wiremap::html::detail
