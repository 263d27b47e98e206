// NetBox list replies and error replies, decoded from arbitrary bodies.
//
// Besides not crashing, each decoder must agree with Boost.JSON's document parser on what is
// JSON at all, keep only valid UTF-8, keep the body out of its error texts, and, where a
// reply's shape is unambiguous (ASCII keys, one spelling of each key), read the same devices
// the document holds.
#include "inventory/detail/decode.hpp"
#include "check.hpp"
#include "inventory/detail/utf8.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <limits>
#include <optional>

namespace {

using namespace wiremap::inventory;
using wiremap::Result;

// Unicode table 3-7: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const auto c = static_cast<unsigned char>(s[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) return false;
    }
    i += n + 1;
  }
  return true;
}

// The document the decoders read: Boost.JSON refuses an escaped lone surrogate, which the
// decoders take as U+FFFD, so those escapes are replaced the same way first.
std::optional<boost::json::value> parse_document(std::string_view body) {
  std::string text(body);
  (void)wiremap::inventory::detail::replace_lone_surrogate_escapes(text);
  boost::json::parse_options options;
  options.max_depth = max_json_depth;
  options.allow_invalid_utf8 = true;
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(text, ec, {}, options);
  if (ec) return std::nullopt;
  return doc;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The one value `object` holds under `key` in any case, when that is unambiguous: every key is
// ASCII (so no Unicode folding can match) and only one spelling of `key` occurs.
struct Lookup {
  bool unambiguous = false;
  const boost::json::value* value = nullptr;  // null: absent
};

Lookup find_key(const boost::json::object& object, std::string_view key) {
  Lookup found{true, nullptr};
  for (const auto& member : object) {
    for (char c : member.key()) {
      if (static_cast<unsigned char>(c) >= 0x80) return {};
    }
    if (!ascii_iequal(member.key(), key)) continue;
    if (found.value) return {};
    found.value = &member.value();
  }
  return found;
}

std::optional<std::int64_t> as_int64(const boost::json::value& v) {
  if (v.is_int64()) return v.as_int64();
  if (v.is_uint64() && v.as_uint64() <= std::numeric_limits<std::int64_t>::max()) {
    return static_cast<std::int64_t>(v.as_uint64());
  }
  return std::nullopt;
}

template <class Record>
void check_outcome(const Result<Page<Record>>& page, const std::optional<boost::json::value>& doc,
                   std::string_view body) {
  const bool shape_allowed = doc && (doc->is_object() || doc->is_null());
  if (!page) {
    FUZZ_CHECK(!page.error().text.empty());
    if (body.size() >= 64) FUZZ_CHECK(page.error().text.find(body) == std::string::npos);
    return;
  }
  FUZZ_CHECK(shape_allowed);
  if (page->next) FUZZ_CHECK(valid_utf8(*page->next));
}

void check_strings(const Page<Device>& page) {
  for (const Device& d : page.results) FUZZ_CHECK(valid_utf8(d.Name));
}

void check_strings(const Page<VM>& page) {
  for (const VM& vm : page.results) {
    FUZZ_CHECK(valid_utf8(vm.Name));
    FUZZ_CHECK(valid_utf8(vm.Device.Name));
  }
}

void check_strings(const Page<Cable>& page) {
  for (const Cable& cable : page.results) {
    for (const auto* ends : {&cable.ATerminations, &cable.BTerminations}) {
      for (const CableTermination& end : *ends) FUZZ_CHECK(valid_utf8(end.Object.Device.Name));
    }
  }
}

// Where the document says plainly what a device holds, the decoded device says the same.
void compare_device(const Device& device, const boost::json::value& entry) {
  if (!entry.is_object()) return;
  const Lookup id = find_key(entry.as_object(), "id");
  if (id.unambiguous && id.value) {
    if (auto number = as_int64(*id.value)) FUZZ_CHECK(device.ID == *number);
  }
  if (id.unambiguous && !id.value) FUZZ_CHECK(device.ID == 0);
  const Lookup name = find_key(entry.as_object(), "name");
  if (name.unambiguous && name.value && name.value->is_string()) {
    const auto& text = name.value->as_string();
    std::string_view view(text.data(), text.size());
    if (valid_utf8(view)) FUZZ_CHECK(device.Name == view);
  }
  if (name.unambiguous && !name.value) FUZZ_CHECK(device.Name.empty());
}

void compare_devices(const Page<Device>& page, const boost::json::value& doc) {
  if (doc.is_null()) {
    FUZZ_CHECK(page.results.empty() && !page.next);
    return;
  }
  const auto& object = doc.as_object();
  const Lookup results = find_key(object, "results");
  if (results.unambiguous) {
    if (!results.value || results.value->is_null()) {
      FUZZ_CHECK(page.results.empty());
    } else if (results.value->is_array()) {
      const auto& list = results.value->as_array();
      FUZZ_CHECK(page.results.size() == list.size());
      for (std::size_t i = 0; i < list.size(); ++i) compare_device(page.results[i], list[i]);
    }
  }
  const Lookup next = find_key(object, "next");
  if (next.unambiguous) {
    if (next.value && next.value->is_string()) {
      const auto& text = next.value->as_string();
      std::string_view view(text.data(), text.size());
      if (valid_utf8(view)) FUZZ_CHECK(page.next && *page.next == view);
    } else {
      FUZZ_CHECK(!page.next);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const std::optional<boost::json::value> doc = parse_document(body);

  const auto devices = decode_devices(body);
  check_outcome(devices, doc, body);
  if (devices) {
    check_strings(*devices);
    compare_devices(*devices, *doc);
  }

  const auto cables = decode_cables(body);
  check_outcome(cables, doc, body);
  if (cables) check_strings(*cables);

  const auto vms = decode_vms(body);
  check_outcome(vms, doc, body);
  if (vms) check_strings(*vms);

  if (const auto detail = decode_error_detail(body)) FUZZ_CHECK(doc && doc->is_object());
  return 0;
}
