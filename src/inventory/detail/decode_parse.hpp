// One pass of Boost.JSON's SAX parser over a reply body, writing the fields we read straight into
// records, with no document tree in between.
//
// The root target names the reply's shape and the object to fill. parse_into returns success
// when the body is exactly one JSON value and every field read held the right kind of value;
// otherwise the syntax error (with its byte offset) or else the first value of the wrong kind.
//   Draft<Device> page;
//   auto parsed = parse_into({Shape::device_reply, &page}, R"({"results":[{"id":4}]})");
//   assert(parsed && page.results[0].ID == 4);
//
// `split` hands the body to the parser in two pieces, as a stream would, so that tests can check
// that the result is the same for every split. Production code never splits: Boost.JSON 1.81's
// parser overruns its escape buffer when it resumes inside an escaped string whose rest exceeds
// 4 KiB (boostorg/json#876), which one piece never does.
#pragma once

#include "base/result.hpp"
#include "inventory/detail/decode.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace wiremap::inventory::detail {

enum class Shape : std::uint8_t {
  skip,     // a value we do not read
  integer,  // std::int64_t
  text,     // std::string
  link,     // std::optional<std::string>: set by a string, reset by anything else
  device,
  object,
  termination,
  cable,
  vm,
  termination_list,  // std::vector<CableTermination>
  device_list,       // std::deque<Device>: a Draft's results, and likewise for the next two
  cable_list,
  vm_list,
  device_reply,  // Draft<Device>
  cable_reply,   // Draft<Cable>
  vm_reply,      // Draft<VM>
  error_reply,   // {"detail": ...} into a std::optional<std::string>
};

// A page while it is decoded: the target of device_reply, cable_reply and vm_reply. Records
// gather in a deque, whose blocks stay under 1 KiB, and move into the page's vector once at the
// end. A vector grown in place reallocates about ten times per page, and each allocation of 1 KiB
// or more makes glibc first merge every small block freed since (the previous page's strings
// and lists), which cost more than decoding the keys.
template <class Record>
struct Draft {
  std::deque<Record> results;
  std::optional<std::string> next;
};

// Where a value goes: its shape, the object it fills and the key that led to it.
struct Target {
  Shape shape = Shape::skip;
  void* at = nullptr;
  std::string_view key = {};
};

[[nodiscard]] Result<> parse_into(Target root, std::string_view body,
                                  std::size_t split = std::string_view::npos);

// decode_devices, decode_cables and decode_vms with the body in two pieces; for tests only.
[[nodiscard]] Result<Page<Device>> decode_devices_split(std::string_view body, std::size_t split);
[[nodiscard]] Result<Page<Cable>> decode_cables_split(std::string_view body, std::size_t split);
[[nodiscard]] Result<Page<VM>> decode_vms_split(std::string_view body, std::size_t split);

}  // namespace wiremap::inventory::detail
