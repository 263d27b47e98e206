// The reason phrase of a status code for the status line: reason_phrase(404) == "Not Found".
// Codes without a registered phrase get "" (the status line then ends in "NNN ").
#pragma once

#include <string_view>

namespace wiremap::http::detail {

[[nodiscard]] std::string_view reason_phrase(int status);

}  // namespace wiremap::http::detail
