// The content sniffer on arbitrary bodies: the answer is always one of its fixed types, and
// only the first kSniffLength bytes decide it.
#include "http/detail/sniff.hpp"
#include "check.hpp"

#include <algorithm>
#include <iterator>

namespace {

// Every answer sniff_content_type may give.
constexpr std::string_view kKnownTypes[] = {
    "application/octet-stream",
    "application/ogg",
    "application/pdf",
    "application/postscript",
    "application/vnd.ms-fontobject",
    "application/wasm",
    "application/x-gzip",
    "application/x-rar-compressed",
    "application/zip",
    "audio/aiff",
    "audio/midi",
    "audio/mpeg",
    "audio/wave",
    "font/collection",
    "font/otf",
    "font/ttf",
    "font/woff",
    "font/woff2",
    "image/bmp",
    "image/gif",
    "image/jpeg",
    "image/png",
    "image/webp",
    "image/x-icon",
    "text/html; charset=utf-8",
    "text/plain; charset=utf-16be",
    "text/plain; charset=utf-16le",
    "text/plain; charset=utf-8",
    "text/xml; charset=utf-8",
    "video/avi",
    "video/mp4",
    "video/webm",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using wiremap::http::kSniffLength;
  using wiremap::http::sniff_content_type;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const std::string_view type = sniff_content_type(body);
  FUZZ_CHECK(std::find(std::begin(kKnownTypes), std::end(kKnownTypes), type) !=
             std::end(kKnownTypes));
  if (body.size() > kSniffLength)
    FUZZ_CHECK(sniff_content_type(body.substr(0, kSniffLength)) == type);
  return 0;
}
