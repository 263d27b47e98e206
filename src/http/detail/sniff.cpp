#include "http/detail/sniff.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace wiremap::http {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kXml = "text/xml; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

bool is_whitespace_byte(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

constexpr bool is_binary_data_byte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

// The text-or-binary scan reads every byte of a text body; a table keeps it to one load each.
constexpr std::array<bool, 256> kBinaryDataBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = is_binary_data_byte(static_cast<unsigned char>(c));
  return table;
}();

bool has_binary_data_byte(std::string_view data) {
  bool found = false;
  for (char c : data) found |= kBinaryDataBytes[static_cast<unsigned char>(c)];
  return found;
}

std::string_view skip_whitespace(std::string_view data) {
  std::size_t n = 0;
  while (n < data.size() && is_whitespace_byte(static_cast<unsigned char>(data[n]))) ++n;
  return data.substr(n);
}

// An HTML opener: the text as written here, with its letters compared without regard to case,
// followed by a tag-terminating byte (space or ">").
bool starts_with_tag(std::string_view data, std::string_view opener) {
  if (data.size() < opener.size() + 1) return false;
  for (std::size_t i = 0; i < opener.size(); ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (opener[i] >= 'A' && opener[i] <= 'Z') c &= 0xDF;
    if (c != static_cast<unsigned char>(opener[i])) return false;
  }
  const char end = data[opener.size()];
  return end == ' ' || end == '>';
}

constexpr std::array<std::string_view, 17> kHtmlOpeners = {"<!DOCTYPE HTML",
                                                           "<HTML",
                                                           "<HEAD",
                                                           "<SCRIPT",
                                                           "<IFRAME",
                                                           "<H1",
                                                           "<DIV",
                                                           "<FONT",
                                                           "<TABLE",
                                                           "<A",
                                                           "<STYLE",
                                                           "<TITLE",
                                                           "<B",
                                                           "<BODY",
                                                           "<BR",
                                                           "<P",
                                                           "<!--"};

// A byte pattern; a zero byte in `mask` marks a byte of the input that may be anything, an empty
// mask means every byte counts.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
};

bool matches(std::string_view data, const Signature& s) {
  if (data.size() < s.pattern.size()) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (!s.mask.empty()) c &= static_cast<unsigned char>(s.mask[i]);
    if (c != static_cast<unsigned char>(s.pattern[i])) return false;
  }
  return true;
}

constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv;

// Checked in this order, after HTML and XML: PDF, PostScript and the byte-order marks, then the
// image and the audio/video tables.
constexpr std::array<Signature, 19> kLeadingSignatures = {{
    {"%PDF-", "", "application/pdf"},
    {"%!PS-Adobe-", "", "application/postscript"},
    {"\xFE\xFF\0\0"sv, "\xFF\xFF\0\0"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\0\0"sv, "\xFF\xFF\0\0"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\0"sv, "\xFF\xFF\xFF\0"sv, "text/plain; charset=utf-8"},
    {"\0\0\x01\0"sv, "", "image/x-icon"},
    {"\0\0\x02\0"sv, "", "image/x-icon"},  // cursor
    {"BM", "", "image/bmp"},
    {"GIF87a", "", "image/gif"},
    {"GIF89a", "", "image/gif"},
    {"RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\r\n\x1A\n", "", "image/png"},
    {"\xFF\xD8\xFF", "", "image/jpeg"},
    {"FORM\0\0\0\0AIFF"sv, kRiffMask, "audio/aiff"},
    {"ID3", "", "audio/mpeg"},
    {"OggS\0"sv, "", "application/ogg"},
    {"MThd\0\0\0\x06"sv, "", "audio/midi"},
    {"RIFF\0\0\0\0AVI "sv, kRiffMask, "video/avi"},
    {"RIFF\0\0\0\0WAVE"sv, kRiffMask, "audio/wave"},
}};

// After MP4 and WebM: fonts (Embedded OpenType apart, see below), archives, WebAssembly.
constexpr std::array<Signature, 10> kTrailingSignatures = {{
    {"\0\x01\0\0"sv, "", "font/ttf"},
    {"OTTO", "", "font/otf"},
    {"ttcf", "", "font/collection"},
    {"wOFF", "", "font/woff"},
    {"wOF2", "", "font/woff2"},
    {"\x1F\x8B\x08", "", "application/x-gzip"},
    {"PK\x03\x04", "", "application/zip"},
    {"Rar!\x1A\x07\0"sv, "", "application/x-rar-compressed"},      // RAR 1.5 to 4
    {"Rar!\x1A\x07\x01\0"sv, "", "application/x-rar-compressed"},  // RAR 5
    {"\0asm"sv, "", "application/wasm"},
}};

std::uint32_t big_endian_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// An ISO base media file whose leading "ftyp" box names the brand "mp4" as its major brand or
// among its compatible brands:
//
//   | box size (4) | "ftyp" | major brand (4) | minor version (4) | compatible brands (4 each) |
bool is_mp4(std::string_view data) {
  if (data.size() < 12) return false;
  const std::uint32_t box_size = big_endian_u32(data);
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  for (std::size_t at = 16; at < box_size; at += 4) {
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// The length in bytes of the EBML variable-size integer that starts with `first`: one more than
// its count of leading zero bits, at most 8.
std::size_t ebml_vint_length(unsigned char first) {
  std::size_t length = 1;
  for (unsigned mask = 0x80; length < 8 && (first & mask) == 0; mask >>= 1) ++length;
  return length;
}

// An EBML header whose DocType element (ID 0x42 0x82), found within its first 38 bytes, holds
// "webm", possibly after zero padding.
bool is_webm(std::string_view data) {
  if (data.size() < 4 || data.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (std::size_t at = 4; at + 1 < data.size() && at < 38; ++at) {
    if (data[at] != '\x42' || data[at + 1] != '\x82') continue;
    std::size_t value = at + 2;
    if (value >= data.size()) return false;
    value += ebml_vint_length(static_cast<unsigned char>(data[value]));
    if (value + 4 >= data.size()) return false;
    while (value < data.size() && data[value] == '\0') ++value;
    if (data.substr(value).starts_with("webm")) return true;
  }
  return false;
}

// Embedded OpenType: 34 bytes of header and then the magic "LP". The standard's pattern ignores
// the first 34 bytes, so any text with "LP" at offset 34 would match it (a JSON reply whose 34th
// and 35th bytes happen to read "LP" would turn into a font); a real EOT header always holds zero
// bytes, so the pattern is only tried on data that is not text.
bool is_embedded_opentype(std::string_view data) {
  return data.size() >= 36 && data.substr(34, 2) == "LP" && has_binary_data_byte(data);
}

}  // namespace

std::string_view sniff_content_type(std::string_view data) {
  data = data.substr(0, std::min(data.size(), kSniffLength));

  const std::string_view markup = skip_whitespace(data);
  for (std::string_view opener : kHtmlOpeners) {
    if (starts_with_tag(markup, opener)) return kHtml;
  }
  if (markup.starts_with("<?xml")) return kXml;

  for (const Signature& s : kLeadingSignatures) {
    if (matches(data, s)) return s.type;
  }
  if (is_mp4(data)) return "video/mp4";
  if (is_webm(data)) return "video/webm";
  if (is_embedded_opentype(data)) return "application/vnd.ms-fontobject";
  for (const Signature& s : kTrailingSignatures) {
    if (matches(data, s)) return s.type;
  }

  return has_binary_data_byte(data) ? kBinary : kText;
}

}  // namespace wiremap::http
