// Decoding of NetBox's list replies into records, in one pass over the body without building a
// document tree.
//
// Each decode_* reads one whole reply body, handed to the parser in one piece (decode_parse.hpp
// says why it is never streamed). It succeeds when the body is exactly one JSON value (white
// space around it allowed) that is an object or null, and every field it reads holds the right
// kind of value; then it returns the records of "results" (empty when "results" is absent or
// null) and the "next" link. Otherwise it returns an error whose text names the byte offset of a
// syntax error or the first field of the wrong kind; the text never contains the body.
//
//   auto page = decode_devices(R"({"next":null,"results":[{"id":4,"name":"rtr01"}]})");
//   assert(page && page->results[0].ID == 4 && page->results[0].Name == "rtr01");
//   assert(decode_devices(R"({"results":[{"id":"4"}]})").error().text ==
//          R"(json: cannot unmarshal string into field "results[0].id" of type int64)");
//
// Keys match exactly or without regard to case (ASCII letters, and the Unicode simple case
// folding of other letters, so "Results" and "NAME" match). A key met again is decoded again into
// the same field: a later number or string replaces the earlier one, a later list replaces the
// earlier list, and a later object is decoded over the earlier record. null leaves a number,
// string or record as it is and empties a list; a null inside a list is a record of zeros. Kept
// strings hold valid UTF-8: each invalid byte and each escaped lone surrogate becomes U+FFFD.
#pragma once

#include "base/result.hpp"
#include "inventory/inventory.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wiremap::inventory {

template <class Record>
struct Page {
  std::vector<Record> results;      // "results"
  std::optional<std::string> next;  // "next" when it is a string; nullopt otherwise
};

// Objects nested deeper than this fail the decoding. NetBox's own shapes stay below ten; the
// parser recurses once per level on the handler's thread, whose stack is bounded.
inline constexpr std::size_t max_json_depth = 1'000;

[[nodiscard]] Result<Page<Device>> decode_devices(std::string_view body);
[[nodiscard]] Result<Page<Cable>> decode_cables(std::string_view body);
[[nodiscard]] Result<Page<VM>> decode_vms(std::string_view body);

// NetBox's error replies are {"detail": "..."}: returns that text when the body is one JSON
// object whose "detail" is a string, nullopt otherwise.
//   assert(decode_error_detail(R"({"detail":"Invalid token"})") == "Invalid token");
[[nodiscard]] std::optional<std::string> decode_error_detail(std::string_view body);

}  // namespace wiremap::inventory
