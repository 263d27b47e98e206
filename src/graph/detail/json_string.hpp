// JSON string literals as the data route writes them: safe to embed in HTML and JavaScript.
//
// Appends `text` in quotes. `"` and `\` get a backslash; \n \r \t \b \f their short escapes;
// other bytes below 0x20 \u00xx (lower-case hex); `<` `>` `&` and U+2028, U+2029 their \u form;
// each byte that is not part of a well-formed UTF-8 sequence (RFC 3629) becomes \ufffd, one per
// byte. Everything else is copied as it is.
//   append_json_string(out, "a<b\xff")  appends  "a\u003cb\ufffd" (with the quotes)
#pragma once

#include <string>
#include <string_view>

namespace wiremap::graph::detail {

void append_json_string(std::string& out, std::string_view text);

}  // namespace wiremap::graph::detail
