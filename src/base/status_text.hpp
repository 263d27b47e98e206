// The reason phrase RFC 9110 (and RFC 6585 for 429 and 431) gives a status code, for a status
// line or an error text: reason_phrase(404) == "Not Found".
// Codes without a registered phrase get "" (reason_phrase(599) == "").
#pragma once

#include <string_view>

namespace wiremap {

[[nodiscard]] std::string_view reason_phrase(int status);

}  // namespace wiremap
