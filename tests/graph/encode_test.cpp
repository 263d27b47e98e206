/*
 * Pins down the bytes of the JSON output, at two levels: EncodeElements for whole documents and
 * detail::JsonOutput for single strings. The tables compare text and do not parse it, so key
 * order, white space and null against an empty array all count. A seeded random test then checks
 * general properties on many short inputs, with Boost.JSON as the second opinion.
 */
#include "graph/graph.hpp"

#include "graph/detail/json_output.hpp"
#include "records.hpp"

#include <gtest/gtest.h>
#include <boost/json.hpp>

#include <random>
#include <string>
#include <string_view>

namespace wiremap::graph {
namespace {

using namespace std::string_literals;

// The result keeps the quotes that string() puts round the text, so callers compare with a quoted
// value.
std::string as_json_string(std::string_view text) {
  detail::JsonOutput out(0);  // no reservation: every write takes the growing path
  out.string(text);
  return out.take();
}

// Joins assembly and encoding: three records become four elements, because the VM gives both a
// node and a placement edge. Only that edge has classes; the others show null.
TEST(EncodeElements, WritesTheDocumentedExampleByteForByte) {
  using namespace graph::testing;
  const auto body = EncodeElements(
      BuildElements({device("sw1")}, {cable(7, {"sw1"}, {"rt1"})}, {vm(3, "web", "hv1")}));
  EXPECT_EQ(
      body,
      R"([{"data":{"id":"sw1"},"classes":null},)"
      R"({"data":{"id":"link-7","source":"sw1","target":"rt1"},"classes":null},)"
      R"({"data":{"id":"web"},"classes":null},)"
      R"({"data":{"id":"vm-3","source":"web","target":"hv1"},"classes":["edge","virtual-edge"]}])");
}

// An empty id is written, while an empty source, target or parent drops its key. Classes has three
// outcomes: unset gives null, an empty vector gives [], and a filled one gives its names in order.
TEST(EncodeElements, KeysInFixedOrderAndEmptyOnesLeftOut) {
  struct Case {
    const char* why;
    std::vector<Element> elements;
    std::string expected;
  };
  const Case cases[] = {
      {"no elements", {}, "[]"},
      {"an empty id is still written", {Element{}}, R"([{"data":{"id":""},"classes":null}])"},
      {"every field, in the order id, source, target, parent",
       {Element{.Data = {.ID = "i", .Source = "s", .Target = "t", .Parent = "p"}}},
       R"([{"data":{"id":"i","source":"s","target":"t","parent":"p"},"classes":null}])"},
      {"an empty source is left out, the target kept",
       {Element{.Data = {.ID = "link-4", .Target = "rt1"}}},
       R"([{"data":{"id":"link-4","target":"rt1"},"classes":null}])"},
      {"empty classes are an empty array, not null",
       {Element{.Data = {.ID = "a"}, .Classes = std::vector<std::string>{}}},
       R"([{"data":{"id":"a"},"classes":[]}])"},
      {"class names are escaped like any string",
       {Element{.Data = {.ID = "a"}, .Classes = std::vector<std::string>{"x\"y", "<z>"}}},
       R"([{"data":{"id":"a"},"classes":["x\"y","\u003cz\u003e"]}])"},
      {"elements are separated by commas, no white space",
       {Element{.Data = {.ID = "a"}}, Element{.Data = {.ID = "b"}}},
       R"([{"data":{"id":"a"},"classes":null},{"data":{"id":"b"},"classes":null}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(EncodeElements(c.elements), c.expected);
  }
}

// Several cases place the escape by 8-byte words. In "ab<defghijklmnop" it is at index 2, inside
// the first word; in "abcdefghijklmnop&" it follows two whole words. The 11 bytes of
// "abcdefghij\"" are covered by a word at 0 and a last one at 3, which overlap, so bytes 3 to 7
// must not come out twice.
TEST(JSONString, Escapes) {
  struct Case {
    const char* why;
    std::string text;
    std::string expected;  // without the quotes
  };
  const Case cases[] = {
      {"plain text is copied", "dmi01-buffalo-rtr01", "dmi01-buffalo-rtr01"},
      {"empty", "", ""},
      {"escape in the first word, plain tail after it", "ab<defghijklmnop",
       R"(ab\u003cdefghijklmnop)"},
      {"escape after whole plain words", "abcdefghijklmnop&", R"(abcdefghijklmnop\u0026)"},
      {"escape in the overlapping last word", "abcdefghij\"", R"(abcdefghij\")"},
      {"quote and backslash", R"(a"b\c)", R"(a\"b\\c)"},
      {"short escapes", "\n\r\t\b\f", R"(\n\r\t\b\f)"},
      {"other controls in lower-case hex", "\x01\x1f\x0b"s + '\0', R"(\u0001\u001f\u000b\u0000)"},
      {"DEL is not a control to JSON", "\x7f", "\x7f"},
      {"HTML-special characters", "<script>&amp;", R"(\u003cscript\u003e\u0026amp;)"},
      {"JavaScript line terminators", "a\u2028b\u2029c", R"(a\u2028b\u2029c)"},
      {"the neighbours of U+2028 stay as they are", "\u2027\u202a", "\u2027\u202a"},
      {"valid multi-byte text stays as it is", "Zürich-ß-東京-😀-\ufffd", "Zürich-ß-東京-😀-\ufffd"},
      {"lone continuation byte", "a\x80z", R"(a\ufffdz)"},
      {"bytes that never occur in UTF-8", "\xc0\xc1\xf5\xff", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"one per byte of a truncated sequence", "\xe2\x82z", R"(\ufffd\ufffdz)"},
      {"truncated at the end of the string", "ab\xf0\x9f\x98", R"(ab\ufffd\ufffd\ufffd)"},
      {"overlong form of '/'", "\xc0\xaf", R"(\ufffd\ufffd)"},
      {"overlong three-byte form", "\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},
      {"encoded surrogate", "\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},
      {"largest code point is kept", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
      {"invalid byte before a valid sequence", "\xff\u2028", R"(\ufffd\u2028)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(as_json_string(c.text), '"' + c.expected + '"');
  }
}

// Any bytes at all come out as one valid JSON string that no HTML or script parser can break
// out of, and valid UTF-8 comes back unchanged when decoded.
TEST(JSONString, AnyBytesGiveSafeValidJSON) {
  // The fixed seed makes a failing round come up again on the next run with the same standard
  // library.
  std::mt19937 random(2028);
  // Bytes that start, continue or break UTF-8 sequences, and the ASCII ones that need escapes.
  const std::string alphabet =
      "a\"\\<>&\n\x01\x7f\x80\x8f\x90\x9f\xa0\xa8\xa9\xbf\xc0\xc2\xdf"
      "\xe0\xe2\xed\xef\xf0\xf4\xf5\xff";
  // Both bounds are inclusive, hence the minus one. The alphabet holds no NUL, so building it from
  // a literal loses no bytes.
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 20);
  std::bernoulli_distribution coin(0.5);  // past a word or two of 8 bytes
  for (int round = 0; round < 100'000; ++round) {
    std::string text;
    // Half of the bytes plain, so that long plain runs meet the odd special byte.
    for (int n = length(random); n > 0; --n) text += coin(random) ? 'a' : alphabet[pick(random)];
    // PrintToString shows unprintable bytes as escapes, which keeps the input readable in a
    // failure message.
    SCOPED_TRACE(::testing::PrintToString(text));

    const std::string encoded = as_json_string(text);
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would
    // wrongly count as control characters.
    for (char c : encoded) {
      ASSERT_FALSE(c == '<' || c == '>' || c == '&' || static_cast<unsigned char>(c) < 0x20);
    }
    // JSON allows these two characters unescaped, but older JavaScript ends a line at them inside
    // a string literal, so the encoder must write them as escapes.
    ASSERT_EQ(encoded.find("\u2028"), std::string::npos);
    ASSERT_EQ(encoded.find("\u2029"), std::string::npos);

    boost::system::error_code error;
    const auto value = boost::json::parse(encoded, error);  // rejects invalid UTF-8
    ASSERT_FALSE(error) << encoded;
    ASSERT_TRUE(value.is_string());
    // A view into value, which stays alive until the end of the round.
    const std::string_view decoded = value.as_string();
    // An independent verdict on the input: Boost.JSON accepts the raw bytes as a string iff
    // they are valid UTF-8 (the controls, quote and backslash it would refuse are masked).
    std::string masked = text;
    // Swapping one ASCII byte for another leaves the bytes from 0x80 up where they were, so
    // masking cannot change whether the text is valid UTF-8.
    for (char& c : masked)
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') c = 'x';
    (void)boost::json::parse('"' + masked + '"', error);
    // The first parse left error clear, so an error here comes from the masked input.
    if (!error) {
      ASSERT_EQ(decoded, text);
    } else {
      // Asks for at least one replacement character; how many and where is left to the table
      // above.
      ASSERT_NE(decoded.find("\ufffd"), std::string_view::npos);
    }
  }
}

}  // namespace
}  // namespace wiremap::graph
