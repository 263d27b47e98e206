// Labels a body that came without a Content-Type, the way the WHATWG MIME Sniffing standard's
// rules for an unknown type do (scriptable types included), plus fonts and WebAssembly.
//
// Only the first 512 bytes count. Leading white space (HT, LF, FF, CR, SP) is skipped for the
// HTML and XML signatures only. The answer is always one of a fixed set of static strings:
//   HTML -> "text/html; charset=utf-8", XML -> "text/xml; charset=utf-8",
//   UTF-16 byte-order marks -> "text/plain; charset=utf-16be" / "...-16le",
//   no signature and no binary byte -> "text/plain; charset=utf-8",
//   anything else unrecognised -> "application/octet-stream".
// Where this departs from the standard: RAR is matched by the signatures real archives carry
// ("Rar!" and SUB BEL, then NUL for RAR 4 or SOH NUL for RAR 5), Embedded OpenType only in data
// that is not text, and MP3 is recognised by its ID3 tag alone.
//
//   assert(sniff_content_type("\n  <!doctype html>") == "text/html; charset=utf-8");
//   assert(sniff_content_type("[{\"data\":{}}]") == "text/plain; charset=utf-8");
#pragma once

#include <cstddef>
#include <string_view>

namespace wiremap::http {

// How many leading bytes of a body the sniffer looks at.
inline constexpr std::size_t kSniffLength = 512;

[[nodiscard]] std::string_view sniff_content_type(std::string_view data);

}  // namespace wiremap::http
