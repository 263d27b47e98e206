/*
 * Resolves the text of a Range header against a file size and lays out the multipart body that
 * several ranges need. parse_range splits the header at commas and has parse_spec turn the
 * elements into a first byte and a length that fit the file. plan_multipart takes such a list,
 * writes the text around the ranges and adds up the body length, using content_range for the
 * header value and a boundary from the caller.
 */
#include "http/detail/range.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <random>

namespace wiremap::http::detail {
namespace {

constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lowers the letters of `s` alone, so `prefix` must be given in lower case: "Bytes=" then matches
// "bytes=".
bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Decimal digits only; a number too large for 64 bits saturates, which is what it means for a
// position: past the end of any file.
std::optional<std::uint64_t> parse_position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test is made before multiplying, so the product cannot wrap. Once saturated, value stays
    // so with further digits, yet the loop goes on and still rejects a later non-digit.
    value = value > (saturated - digit) / 10 ? saturated : value * 10 + digit;
  }
  return value;
}

// One range-spec. nullopt: malformed; a zero-length range: well-formed but unsatisfiable.
std::optional<ByteRange> parse_spec(std::string_view spec, std::uint64_t size) {
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);

  if (first_text.empty()) {  // "-500": the final 500 bytes
    const auto suffix = parse_position(last_text);
    if (!suffix) return std::nullopt;
    // Asking for more than the file holds gives the whole file: "-500" of 100 bytes is {0, 100}.
    // "-0" gives {100, 0}, which counts as unsatisfiable.
    const std::uint64_t length = std::min(*suffix, size);
    return ByteRange{size - length, length};
  }

  const auto first = parse_position(first_text);
  if (!first) return std::nullopt;
  std::uint64_t last = saturated;
  if (!last_text.empty()) {
    const auto parsed = parse_position(last_text);
    if (!parsed || *parsed < *first) return std::nullopt;
    last = *parsed;
  }
  if (*first >= size) return ByteRange{size, 0};
  // "90-200" of 100 bytes ends at 99 and has length 10. The check above leaves size at least 1, so
  // size - 1 cannot wrap.
  last = std::min(last, size - 1);
  return ByteRange{*first, last - *first + 1};
}

}  // namespace

RangeAnswer parse_range(std::string_view header, std::uint64_t size) {
  if (size == 0) return WholeFile{};
  if (!starts_with_ignoring_case(header, "bytes=")) return Malformed{};

  // The whole header is read before deciding: one malformed spec anywhere makes it malformed.
  Ranges satisfiable;
  std::size_t specs = 0;
  std::size_t satisfiable_count = 0;
  std::uint64_t total = 0;
  std::string_view rest = header.substr(6);
  while (true) {
    const auto comma = rest.find(',');
    const std::string_view spec = trim_ows(rest.substr(0, comma));
    if (!spec.empty()) {  // the list rule allows empty elements
      ++specs;
      const auto range = parse_spec(spec, size);
      if (!range) return Malformed{};
      if (range->length > 0) {
        ++satisfiable_count;
        // Overlaps count twice: "0-59,40-99" of 100 bytes sums to 120, is capped at 101 and so
        // exceeds the size, which makes the answer WholeFile.
        total = std::min(total + range->length, size + 1);  // each length <= size: no overflow
        if (satisfiable.list.size() < max_ranges) satisfiable.list.push_back(*range);
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }

  if (specs == 0) return Malformed{};
  if (satisfiable_count == 0) return Unsatisfiable{};
  if (satisfiable_count > max_ranges || total > size) return WholeFile{};
  return satisfiable;
}

// Needs a length of at least 1, since last() subtracts one; parse_range lists no shorter range.
std::string content_range(ByteRange range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last()) + "/" +
         std::to_string(size);
}

MultipartBody plan_multipart(const std::vector<ByteRange>& ranges, std::uint64_t size,
                             std::string_view part_type, std::string_view boundary) {
  MultipartBody body;
  body.content_type = "multipart/byteranges; boundary=";
  body.content_type += boundary;
  for (const auto& range : ranges) {
    // The line break before a later boundary ends the preceding range's bytes; the first boundary
    // has nothing to end.
    std::string head = body.parts.empty() ? "--" : "\r\n--";
    head += boundary;
    head += "\r\n";
    if (!part_type.empty()) {
      head += "Content-Type: ";
      head += part_type;
      head += "\r\n";
    }
    head += "Content-Range: " + content_range(range, size) + "\r\n\r\n";
    // head is measured before the next line moves it away.
    body.length += head.size() + range.length;
    body.parts.push_back({std::move(head), range});
  }
  body.tail = "\r\n--";
  body.tail += boundary;
  body.tail += "--\r\n";
  body.length += body.tail.size();
  return body;
}

std::string random_boundary() {
  static constexpr char hex[] = "0123456789abcdef";
  std::random_device source;
  std::string boundary;
  for (int word = 0; word < 4; ++word) {
    auto bits = source();
    for (int nibble = 0; nibble < 8; ++nibble, bits >>= 4) boundary += hex[bits & 0xf];
  }
  return boundary;
}

}  // namespace wiremap::http::detail
