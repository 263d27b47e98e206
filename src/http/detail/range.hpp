// Byte-range requests: what a Range header asks of a file of a given size, and the layout of a
// multipart/byteranges body. Pure functions; the file service does the I/O.
//
// parse_range answers one of four things, never a bare bool:
//   WholeFile      serve the whole file with 200 (no header, empty file, ranges longer than the
//                  file together, or more ranges than max_ranges)
//   Ranges         serve these ranges with 206, in the order asked
//   Unsatisfiable  416 with "Content-Range: bytes */size": no range starts inside the file
//   Malformed      416: the header breaks the grammar of RFC 9110 section 14.1.2
//
//   auto r = parse_range("bytes=0-9,-5", 100);
//   assert(std::get<Ranges>(r).list == (std::vector<ByteRange>{{0, 10}, {95, 5}}));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace wiremap::http::detail {

// More ranges than this in one header are not worth a multipart reply: the file goes out whole.
inline constexpr std::size_t max_ranges = 64;

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  [[nodiscard]] std::uint64_t last() const { return first + length - 1; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

struct WholeFile {};
struct Ranges {
  std::vector<ByteRange> list;
};
struct Unsatisfiable {};
struct Malformed {};
using RangeAnswer = std::variant<WholeFile, Ranges, Unsatisfiable, Malformed>;

[[nodiscard]] RangeAnswer parse_range(std::string_view header, std::uint64_t size);

// "bytes 0-9/100"
[[nodiscard]] std::string content_range(ByteRange range, std::uint64_t size);

// A multipart/byteranges body for several ranges of one file. Each part's head (boundary line
// and part headers) precedes that range's bytes, and `tail` closes the body:
//
//   --3d6b6a416f9b5\r\n                      <- parts[0].head
//   Content-Type: text/css; charset=utf-8\r\n
//   Content-Range: bytes 0-9/100\r\n
//   \r\n
//   <bytes 0..9 of the file>
//   \r\n--3d6b6a416f9b5\r\n                  <- parts[1].head
//   Content-Type: text/css; charset=utf-8\r\n
//   Content-Range: bytes 95-99/100\r\n
//   \r\n
//   <bytes 95..99 of the file>
//   \r\n--3d6b6a416f9b5--\r\n                <- tail
struct MultipartPart {
  std::string head;
  ByteRange range;
};
struct MultipartBody {
  std::string content_type;  // "multipart/byteranges; boundary=..."
  std::vector<MultipartPart> parts;
  std::string tail;
  std::uint64_t length = 0;  // every byte of heads, ranges and tail
};

[[nodiscard]] MultipartBody plan_multipart(const std::vector<ByteRange>& ranges, std::uint64_t size,
                                           std::string_view part_type, std::string_view boundary);

// A fresh boundary of 32 random hex digits; a file that holds it by chance is not a concern.
[[nodiscard]] std::string random_boundary();

}  // namespace wiremap::http::detail
