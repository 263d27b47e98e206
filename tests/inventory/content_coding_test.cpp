/*
 * Checks decode_content, which takes a reply body, its Content-Encoding and a size cap and gives
 * back the plain body or an error. One table holds bodies that must decode, the other those that
 * must be refused, each with its exact error text. The gzip inputs come from data files, and some
 * refused ones are made from these by changing a byte, cutting the end or rewriting the stated
 * size.
 */
#include "inventory/detail/content_coding.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace wiremap::inventory::detail {
namespace {

// A file that cannot be opened gives an empty string here rather than an error of its own.
std::string data(const char* name) {
  std::ifstream in(std::string(WIREMAP_TEST_DATA) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The gzip trailer's size field (the last four bytes, little-endian) set to `size`.
std::string with_stated_size(std::string gz, std::uint32_t size) {
  // Writes the lowest byte first, so 7 becomes 07 00 00 00. The input needs at least four bytes.
  for (int i = 0; i < 4; ++i) gz[gz.size() - 4 + i] = static_cast<char>(size >> (8 * i));
  return gz;
}

std::string flipped_in_the_middle(std::string gz) {
  // XOR with a nonzero mask changes the byte whatever it was, so the result always differs from
  // the input.
  gz[gz.size() / 2] = static_cast<char>(gz[gz.size() / 2] ^ 0x55);
  return gz;
}

constexpr std::size_t kMiB = 1 << 20;
const std::string kPage = R"({"results":[{"id":1,"name":"sw1"}]})";

TEST(ContentCoding, DecodesTheCodingsWeAskFor) {
  struct Case {
    const char* why;
    std::string body;
    std::optional<std::string_view> encoding;
    std::string decoded;
  } cases[] = {
      {"gzip", data("page.json.gz"), "gzip", kPage},
      {"names are case-blind; x-gzip is gzip", data("page.json.gz"), " X-GZIP ", kPage},
      {"identity around gzip", data("page.json.gz"), "identity, gzip", kPage},
      {"no header", kPage, std::nullopt, kPage},
      {"identity", kPage, "identity", kPage},
      {"members one after another", data("two-members.json.gz"), "gzip",
       R"({"results":[{"id":2}]})"},
      // The size the last trailer states is only a first guess at the buffer.
      {"more than the trailer states", data("big-then-small.gz"), "gzip",
       std::string(300'000, 'x') + "yz"},
      {"empty body, as a redirect has", "", "gzip", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto body = decode_content(c.body, c.encoding, 4 * kMiB);
    ASSERT_TRUE(body) << body.error().text;
    EXPECT_EQ(*body, c.decoded);
  }
}

TEST(ContentCoding, RefusesWhatItCannotTrust) {
  const std::string page = data("page.json.gz");
  const std::string spaces = data("spaces-2mib.gz");  // 2 KiB on the wire
  // Cutting 6 bytes takes the size and half of the checksum from the 8-byte trailer. The 2 MiB of
  // spaces must stop at the cap even when the trailer claims 10 bytes.
  struct Case {
    const char* why;
    std::string body;
    std::string_view encoding;
    std::size_t cap;
    std::string error;
  } cases[] = {
      {"a coding we never asked for", page, "br", 4 * kMiB, R"(unsupported Content-Encoding "br")"},
      {"gzip twice", page, "gzip, gzip", 4 * kMiB, R"(unsupported Content-Encoding "gzip, gzip")"},
      {"labelled gzip, sent plain", kPage, "gzip", 4 * kMiB, "bad gzip data: not a gzip stream"},
      {"corrupt", flipped_in_the_middle(page), "gzip", 4 * kMiB,
       "bad gzip data: corrupt or cut short"},
      {"cut short", page.substr(0, page.size() - 6), "gzip", 4 * kMiB,
       "bad gzip data: corrupt or cut short"},
      {"trailer states a wrong size", with_stated_size(page, 7), "gzip", 4 * kMiB,
       "bad gzip data: corrupt or cut short"},
      {"inflates past the cap", spaces, "gzip", kMiB, "larger than 1 MiB"},
      {"inflates past the cap, trailer says it is small", with_stated_size(spaces, 10), "gzip",
       kMiB, "larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto body = decode_content(c.body, c.encoding, c.cap);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, c.error);
  }
}

}  // namespace
}  // namespace wiremap::inventory::detail
