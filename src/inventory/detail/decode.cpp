#include "inventory/detail/decode.hpp"

#include "inventory/detail/decode_parse.hpp"
#include "inventory/detail/utf8.hpp"

#include <new>

namespace wiremap::inventory {
namespace {

using detail::parse_into;
using detail::Shape;

template <class Reply>
Result<Reply> decode_reply(Shape shape, std::string_view body, std::size_t split) {
  try {
    Reply reply{};
    auto parsed = parse_into({shape, &reply}, body, split);
    if (!parsed) {
      // Boost.JSON refuses escaped lone surrogates, which we read as U+FFFD. Only a body that
      // failed pays for looking for them, in a copy with each one rewritten as \ufffd.
      std::string repaired(body);
      if (!detail::replace_lone_surrogate_escapes(repaired)) return parsed.error();
      reply = Reply{};
      parsed = parse_into({shape, &reply}, repaired, split);
      if (!parsed) return parsed.error();
    }
    return reply;
  } catch (const std::bad_alloc&) {
    return fail("json: out of memory decoding the reply");
  }
}

// Decodes a list reply into a Draft, then moves its records into one vector of the right size.
template <class Record>
Result<Page<Record>> decode_page(Shape shape, std::string_view body, std::size_t split) {
  auto draft = decode_reply<detail::Draft<Record>>(shape, body, split);
  if (!draft) return draft.error();
  try {
    Page<Record> page;
    page.results.reserve(draft->results.size());
    for (Record& record : draft->results) page.results.push_back(std::move(record));
    page.next = std::move(draft->next);
    return page;
  } catch (const std::bad_alloc&) {
    return fail("json: out of memory decoding the reply");
  }
}

}  // namespace

Result<Page<Device>> decode_devices(std::string_view body) {
  return decode_page<Device>(Shape::device_reply, body, std::string_view::npos);
}

Result<Page<Cable>> decode_cables(std::string_view body) {
  return decode_page<Cable>(Shape::cable_reply, body, std::string_view::npos);
}

Result<Page<VM>> decode_vms(std::string_view body) {
  return decode_page<VM>(Shape::vm_reply, body, std::string_view::npos);
}

std::optional<std::string> decode_error_detail(std::string_view body) {
  auto detail =
      decode_reply<std::optional<std::string>>(Shape::error_reply, body, std::string_view::npos);
  if (!detail) return std::nullopt;
  return *std::move(detail);
}

namespace detail {

Result<Page<Device>> decode_devices_split(std::string_view body, std::size_t split) {
  return decode_page<Device>(Shape::device_reply, body, split);
}

Result<Page<Cable>> decode_cables_split(std::string_view body, std::size_t split) {
  return decode_page<Cable>(Shape::cable_reply, body, split);
}

Result<Page<VM>> decode_vms_split(std::string_view body, std::size_t split) {
  return decode_page<VM>(Shape::vm_reply, body, split);
}

}  // namespace detail
}  // namespace wiremap::inventory
