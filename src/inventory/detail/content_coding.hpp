// A reply body as it came over the wire, turned back into the bytes the server meant: the client
// asks for gzip and inflates it itself, on the thread that reads the reply, in one piece.
//
// decode_content answers the body for a Content-Encoding value (nullopt when the header is
// absent): gzip (or x-gzip) inflated, identity or none as it is. It fails with a text for the
// log on a coding we did not ask for, on gzip data that is corrupt, and on a body that inflates
// past `max_bytes`:
//   assert(*decode_content(gzip_of("{}"), "gzip", 1 << 20) == "{}");
//   assert(decode_content("{}", "br", 1 << 20).error().text ==
//          "unsupported Content-Encoding \"br\"");
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wiremap::inventory::detail {

[[nodiscard]] Result<std::string> decode_content(std::string body,
                                                 std::optional<std::string_view> content_encoding,
                                                 std::size_t max_bytes);

// "256 MiB", or "1000 bytes" for a size that is no whole number of MiB: for error texts.
[[nodiscard]] std::string size_text(std::size_t bytes);

}  // namespace wiremap::inventory::detail
