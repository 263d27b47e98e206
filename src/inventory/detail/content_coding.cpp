/*
 * Undoes the Content-Encoding of a reply body held wholly in memory. The header value is split
 * into codings first: none left means the body is moved through, a single gzip or x-gzip goes to
 * the inflater, and anything else becomes an error quoting the header. Inflating writes every gzip
 * member into one growing string bounded by the caller's limit. No state outlives a call, since
 * each inflation allocates its own decompressor.
 */
#include "inventory/detail/content_coding.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace wiremap::inventory::detail {
namespace {

Result<std::string> bytes(std::string text) {
  return Result<std::string>(boost::system::in_place_value, std::move(text));
}

struct DecompressorFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool same_letters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return lower(x) == lower(y);
  });
}

// The codings of a Content-Encoding value in the order applied, identity left out.
std::vector<std::string_view> codings_of(std::string_view value) {
  // The views point into `value`, so the header text must outlive them. "gzip, identity" gives
  // {"gzip"}; an empty value gives no codings.
  std::vector<std::string_view> codings;
  while (true) {
    std::size_t comma = value.find(',');
    std::string_view coding = trim(value.substr(0, comma));
    if (!coding.empty() && !same_letters(coding, "identity")) codings.push_back(coding);
    if (comma == std::string_view::npos) return codings;
    value.remove_prefix(comma + 1);
  }
}

// What the last member's trailer says the data inflates to (modulo 2^32, as RFC 1952 has it).
std::size_t stated_size(std::string_view gz) {
  // A gzip member has at least a 10-byte header and an 8-byte trailer, so anything shorter has no
  // size to read; 0 leaves the choice to the caller's minimum.
  if (gz.size() < 18) return 0;
  auto byte = [&](std::size_t from_end) {
    return static_cast<std::size_t>(static_cast<unsigned char>(gz[gz.size() - from_end]));
  };
  // The size is stored low byte first: final bytes 00 00 01 00 give 1 << 16, or 65536.
  return byte(4) | byte(3) << 8 | byte(2) << 16 | byte(1) << 24;
}

// Each member in turn into one buffer. The trailer's size makes the buffer right at the first
// try for the usual single member; a size that lies, or further members, grow it and inflate the
// member again, up to `max_bytes`.
Result<std::string> gunzip(std::string_view gz, std::size_t max_bytes) {
  // An empty body is accepted as empty data, even though it holds no gzip header.
  if (gz.empty()) return bytes({});
  if (gz.size() < 2 || static_cast<unsigned char>(gz[0]) != 0x1f ||
      static_cast<unsigned char>(gz[1]) != 0x8b) {
    return fail("bad gzip data: not a gzip stream");
  }
  std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater(
      libdeflate_alloc_decompressor());
  if (!inflater) return fail("out of memory inflating the reply");
  std::string out;
  // The stated size is only a hint, kept between 64 KiB and max_bytes; the limit wins when it is
  // the smaller. A stated 10 bytes gives 64 KiB, and a stated 3 GiB under a 256 MiB limit gives
  // 256 MiB.
  std::size_t capacity = std::min(std::max(stated_size(gz), std::size_t{64} << 10), max_bytes);
  std::size_t produced = 0;
  try {
    out.resize(capacity);
    while (!gz.empty()) {
      std::size_t used = 0, made = 0;
      auto rc =
          libdeflate_gzip_decompress_ex(inflater.get(), gz.data(), gz.size(), out.data() + produced,
                                        capacity - produced, &used, &made);
      if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) {
        if (capacity == max_bytes) return fail("larger than " + size_text(max_bytes));
        // Comparing with half the limit keeps the doubling from overflowing and makes growth end
        // exactly at max_bytes, which the test above relies on: 100 MiB goes to 200, then to 256
        // under a 256 MiB limit.
        capacity = capacity > max_bytes / 2 ? max_bytes : 2 * capacity;
        out.resize(capacity);
        // Neither gz nor produced has moved, so the same member is inflated again from its start,
        // behind the output of the earlier ones.
        continue;
      }
      if (rc != LIBDEFLATE_SUCCESS) return fail("bad gzip data: corrupt or cut short");
      // Whatever follows must be another member; other trailing bytes fail the whole reply on the
      // next round.
      gz.remove_prefix(used);
      produced += made;
    }
  } catch (const std::bad_alloc&) {
    return fail("out of memory inflating the reply");
  }
  // Cuts off the unused tail of the buffer, which was sized by guess.
  out.resize(produced);
  return bytes(std::move(out));
}

}  // namespace

std::string size_text(std::size_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

Result<std::string> decode_content(std::string body,
                                   std::optional<std::string_view> content_encoding,
                                   std::size_t max_bytes) {
  auto codings = codings_of(content_encoding.value_or(""));
  if (codings.empty()) return bytes(std::move(body));
  if (codings.size() == 1 &&
      (same_letters(codings[0], "gzip") || same_letters(codings[0], "x-gzip"))) {
    return gunzip(body, max_bytes);
  }
  // Dereferencing is valid here: a missing header yields no codings and has returned already.
  // Stacked codings such as "gzip, gzip" end here too.
  return fail("unsupported Content-Encoding \"" + std::string(trim(*content_encoding)) + "\"");
}

}  // namespace wiremap::inventory::detail
