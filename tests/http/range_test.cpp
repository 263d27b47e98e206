/*
 * Tests how a Range header becomes byte ranges and how those ranges become reply text. A table
 * fixes the answer parse_range gives for chosen headers and sizes, and a seeded generator then
 * checks that whatever it serves stays in bounds. The later tests take ranges as given: they check
 * the Content-Range text, then assemble a multipart body from a plan and split it again with
 * parse_multipart. Ranges are held as first byte and length, while headers name an inclusive last
 * byte, so expected values convert between the two.
 */
#include "http/detail/range.hpp"

#include "multipart_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>

namespace wiremap::http::detail {
namespace {

// What a test expects of parse_range, in one comparable form.
struct Expected {
  // The list has meaning for ranges alone and stays empty for the other kinds, so a test can
  // compare both fields whatever the kind.
  enum Kind { whole, ranges, unsatisfiable, malformed } kind;
  std::vector<ByteRange> list = {};
};

// Flattens the variant so that one comparison serves all answers. The last line assumes Ranges is
// what remains: std::get throws for anything else, so a new alternative needs its own test above
// it.
Expected observe(const RangeAnswer& answer) {
  if (std::holds_alternative<WholeFile>(answer)) return {Expected::whole};
  if (std::holds_alternative<Unsatisfiable>(answer)) return {Expected::unsatisfiable};
  if (std::holds_alternative<Malformed>(answer)) return {Expected::malformed};
  return {Expected::ranges, std::get<Ranges>(answer).list};
}

struct Case {
  const char* why;
  std::string header;
  std::uint64_t size;
  Expected expected;
};

TEST(ParseRange, AnswersEveryFormOfTheHeader) {
  // Bad syntax outranks the size limit: "0-,0-,z" is malformed although its first two ranges
  // already ask for 200 bytes of 100. An empty file outranks both and answers whole. In
  // "0-60,40-99" the lengths 61 and 60 add up to 121, more than the 100 in the file, so the whole
  // file is served.
  const Case cases[] = {
      {"first and last byte", "bytes=0-9", 100, {Expected::ranges, {{0, 10}}}},
      {"first byte to the end", "bytes=90-", 100, {Expected::ranges, {{90, 10}}}},
      {"a count of final bytes", "bytes=-5", 100, {Expected::ranges, {{95, 5}}}},
      {"last byte past the end is clipped", "bytes=50-1000", 100, {Expected::ranges, {{50, 50}}}},
      {"suffix longer than the file is the file",
       "bytes=-500",
       100,
       {Expected::ranges, {{0, 100}}}},
      {"the last byte alone", "bytes=99-99", 100, {Expected::ranges, {{99, 1}}}},
      {"several, in the order asked",
       "bytes=50-59, 0-9",
       100,
       {Expected::ranges, {{50, 10}, {0, 10}}}},
      {"empty list elements are allowed",
       "bytes=,0-0, ,-1,",
       100,
       {Expected::ranges, {{0, 1}, {99, 1}}}},
      {"the unit is case-insensitive", "Bytes=0-0", 100, {Expected::ranges, {{0, 1}}}},
      {"a huge last byte saturates and clips",
       "bytes=0-99999999999999999999999",
       100,
       {Expected::ranges, {{0, 100}}}},
      {"unsatisfiable ranges beside a good one are dropped",
       "bytes=200-300,0-0",
       100,
       {Expected::ranges, {{0, 1}}}},

      {"start at the end", "bytes=100-", 100, {Expected::unsatisfiable}},
      {"all ranges beyond the end", "bytes=100-200,150-", 100, {Expected::unsatisfiable}},
      {"a zero-length suffix selects nothing", "bytes=-0", 100, {Expected::unsatisfiable}},
      {"a huge first byte is past any end",
       "bytes=99999999999999999999999-",
       100,
       {Expected::unsatisfiable}},

      {"empty file ignores even a bad header", "bytes=abc", 0, {Expected::whole}},
      {"empty file ignores a good one", "bytes=0-0", 0, {Expected::whole}},
      {"ranges longer than the file together", "bytes=0-60,40-99", 100, {Expected::whole}},
      {"the whole file twice", "bytes=0-,0-", 100, {Expected::whole}},

      {"another unit", "items=0-1", 100, {Expected::malformed}},
      {"no equals sign", "bytes 0-1", 100, {Expected::malformed}},
      {"no range at all", "bytes=", 100, {Expected::malformed}},
      {"only commas", "bytes=,,", 100, {Expected::malformed}},
      {"no dash", "bytes=5", 100, {Expected::malformed}},
      {"a bare dash", "bytes=-", 100, {Expected::malformed}},
      {"last before first", "bytes=9-0", 100, {Expected::malformed}},
      {"a sign is not a digit", "bytes=+1-2", 100, {Expected::malformed}},
      {"a negative suffix", "bytes=--1", 100, {Expected::malformed}},
      {"letters", "bytes=a-b", 100, {Expected::malformed}},
      {"space inside a range", "bytes=0 -1", 100, {Expected::malformed}},
      {"one bad range spoils a good one", "bytes=0-1,x", 100, {Expected::malformed}},
      {"a bad range after too many is still bad", "bytes=0-,0-,z", 100, {Expected::malformed}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.why) + ": " + c.header);
    const Expected got = observe(parse_range(c.header, c.size));
    EXPECT_EQ(got.kind, c.expected.kind);
    EXPECT_EQ(got.list, c.expected.list);
  }
}

TEST(ParseRange, ManySmallRangesServeTheWholeFile) {
  // This range plus max_ranges more from the loop makes max_ranges + 1, the smallest count over
  // the limit. They are distinct single bytes, so the count decides, not the total length.
  std::string header = "bytes=0-0";
  for (std::size_t i = 1; i <= max_ranges; ++i)
    header += "," + std::to_string(i) + "-" + std::to_string(i);
  EXPECT_TRUE(std::holds_alternative<WholeFile>(parse_range(header, 1000)));

  header.resize(header.rfind(','));  // exactly max_ranges
  const auto answer = parse_range(header, 1000);
  ASSERT_TRUE(std::holds_alternative<Ranges>(answer));
  EXPECT_EQ(std::get<Ranges>(answer).list.size(), max_ranges);
}

// Whatever the header, every range served lies inside the file and together they fit in it.
// Headers are built from the grammar (with an odd byte flipped now and then) so most parse.
TEST(ParseRange, RangesAlwaysLieInsideTheFile) {
  // A fixed seed and plain remainders, rather than library distributions, give the same headers on
  // each run, so a failure can be repeated.
  std::mt19937_64 random(2024);
  const std::uint64_t sizes[] = {1, 2, 10, 4096, std::uint64_t{1} << 40};
  // Mixes small numbers, numbers around the end, numbers inside the file and one too big for 64
  // bits. For size 10 the second case yields 0 to 11, and so can step past the last byte, 9; the
  // third yields 0 to 9. The size must be at least 1, or the remainder divides by zero.
  const auto number = [&](std::uint64_t size) {
    switch (random() % 4) {
      case 0:
        return std::to_string(random() % 12);
      case 1:
        return std::to_string(random() % (size + 2));
      case 2:
        return std::to_string(size - 1 - random() % size);
      default:
        return std::string("18446744073709551616");  // 2^64
    }
  };
  int served = 0;
  for (int round = 0; round < 20000; ++round) {
    const std::uint64_t size = sizes[random() % std::size(sizes)];
    std::string header = "bytes=";
    for (std::size_t spec = random() % 5 + 1; spec > 0; --spec) {
      // Form 0 writes "first-last", form 1 "first-" and form 2 "-suffix".
      const auto form = random() % 3;
      if (form != 2) header += number(size);
      header += "-";
      if (form != 1) header += number(size);
      if (spec > 1) header += random() % 2 ? "," : " , ";
    }
    // The 6 characters of "bytes=" stay intact. Each spec adds at least a dash after them, so the
    // remainder is not taken by zero.
    if (random() % 10 == 0) header[6 + random() % (header.size() - 6)] = "0-, x"[random() % 5];

    const auto answer = parse_range(header, size);
    const auto* ranges = std::get_if<Ranges>(&answer);
    if (!ranges) continue;
    ++served;
    SCOPED_TRACE(header + " of " + std::to_string(size));
    ASSERT_FALSE(ranges->list.empty());
    ASSERT_LE(ranges->list.size(), max_ranges);
    std::uint64_t total = 0;
    for (const auto& range : ranges->list) {
      ASSERT_GT(range.length, 0u);
      ASSERT_LT(range.first, size);
      // The subtraction cannot wrap, because first < size was asserted just above; first + length
      // could.
      ASSERT_LE(range.length, size - range.first);
      total += range.length;
    }
    ASSERT_LE(total, size);
  }
  // Without this floor, a generator that made almost nothing but malformed headers would still
  // pass, with hardly a range checked.
  EXPECT_GT(served, 2000) << "the generator should mostly produce servable headers";
}

TEST(ContentRange, NamesFirstLastAndSize) {
  // The last byte is first + length - 1, here 0 + 10 - 1 = 9.
  EXPECT_EQ(content_range({0, 10}, 100), "bytes 0-9/100");
  EXPECT_EQ(content_range({99, 1}, 100), "bytes 99-99/100");
}

TEST(PlanMultipart, BuildsABodyAClientCanSplit) {
  const std::string file = "0123456789abcdefghij";
  // The later bytes come first, so the parts must keep the order given and not be sorted by
  // offset.
  const std::vector<ByteRange> ranges = {{15, 5}, {0, 3}};
  const auto plan = plan_multipart(ranges, file.size(), "text/plain; charset=utf-8", "BOUND");
  EXPECT_EQ(plan.content_type, "multipart/byteranges; boundary=BOUND");

  std::string body;
  // Plays the sender: each head, then its slice of the file, then the tail. plan.length has to
  // match this total, framing included.
  for (const auto& part : plan.parts)
    body += part.head + file.substr(part.range.first, part.range.length);
  body += plan.tail;
  EXPECT_EQ(plan.length, body.size());

  const auto parts = testing::parse_multipart(body, "BOUND");
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].headers.at("Content-Range"), "bytes 15-19/20");
  EXPECT_EQ(parts[0].headers.at("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(parts[0].bytes, "fghij");
  EXPECT_EQ(parts[1].headers.at("Content-Range"), "bytes 0-2/20");
  EXPECT_EQ(parts[1].bytes, "012");
}

// The second call must differ from the first, so a boundary fixed once per process would fail.
TEST(RandomBoundary, IsFreshHexEachTime) {
  const std::string a = random_boundary();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, random_boundary());
}

}  // namespace
}  // namespace wiremap::http::detail
