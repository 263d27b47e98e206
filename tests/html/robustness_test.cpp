// Pages no one would write, in bulk: every real-world page cut at every byte, and pages drawn
// at random from the pieces of markup, script and style that steer the scanner. Whatever the
// page, the engine must not crash, must fail before any output, and must never let a printed
// value's quote, apostrophe or "<" through unescaped. The body of check_page is
// what a fuzzer would call.
#include "html/template.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace wiremap::html {
namespace {

// A value that would break out of any context it was not escaped for.
constexpr std::string_view kHostile = "{{\"<xss \\\"xss 'xss `xss javascript:xss\"}}";
// A back-quote is harmless in HTML text and quoted attributes, so only the others are looked
// for; script contexts escape it too (see the transformation tables).
constexpr std::string_view kBreakouts[] = {"<xss", "\"xss", "'xss"};

// Returns true when the page rendered.
bool check_page(const std::string& page) {
  auto parsed = Template::parse("index.html", page);
  if (!parsed) {
    EXPECT_EQ(parsed.error().text.rfind("index.html:", 0), 0u) << parsed.error().text;
    return false;
  }
  std::string out;
  auto done = parsed->execute([&](std::string_view piece) {
    out += piece;
    return true;
  });
  if (!done) {
    EXPECT_EQ(out, "") << "output before a failure: " << done.error().text;
    EXPECT_EQ(done.error().text.rfind("index.html:", 0), 0u) << done.error().text;
    return false;
  }
  for (std::string_view breakout : kBreakouts) {
    EXPECT_EQ(out.find(breakout), std::string::npos) << "page: " << page << "\nout: " << out;
  }
  return true;
}

std::string read_data(const std::string& name) {
  std::ifstream in(std::string(WIREMAP_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Robustness, RealPagesCutAtEveryByte) {
  for (const char* name : {"graph_page.html", "svg_style_page.html", "scripts_page.html"}) {
    SCOPED_TRACE(name);
    const std::string page = read_data(name);
    ASSERT_FALSE(page.empty());
    for (std::size_t cut = 0; cut <= page.size(); ++cut) {
      check_page(page.substr(0, cut));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(Robustness, RandomPagesWithAHostileValue) {
  static constexpr std::string_view kPieces[] = {"<",
                                                 ">",
                                                 "</",
                                                 "<a ",
                                                 "<a href=",
                                                 "<img src=\"",
                                                 "\"",
                                                 "'",
                                                 "`",
                                                 "=",
                                                 " ",
                                                 "\n",
                                                 "x",
                                                 "<!--",
                                                 "-->",
                                                 "<!DOCTYPE html>",
                                                 "<script>",
                                                 "</script>",
                                                 "<script type=\"text/x\">",
                                                 "<script type=application/json>",
                                                 "<style>",
                                                 "</style>",
                                                 "<title>",
                                                 "</title>",
                                                 "<textarea>",
                                                 "</textarea>",
                                                 "/",
                                                 "/*",
                                                 "*/",
                                                 "//",
                                                 "\\",
                                                 "${",
                                                 "}",
                                                 "{",
                                                 "(",
                                                 ")",
                                                 "[",
                                                 "]",
                                                 "return ",
                                                 "a",
                                                 "1",
                                                 "+",
                                                 "-",
                                                 "?",
                                                 "#",
                                                 ":",
                                                 "url(",
                                                 " onclick=\"",
                                                 " style=\"",
                                                 "\xE2\x80\xA8",
                                                 "\r",
                                                 "{{.}}",
                                                 "{{/* c */}}",
                                                 "{{- \"t\" -}}"};
  std::mt19937 random(20261220);  // fixed: a failure must reproduce
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  int rendered = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string page;
    int n = length(random);
    for (int i = 0; i < n; ++i) {
      page += kPieces[piece(random)];
      if (i == n / 2) page += kHostile;
    }
    rendered += check_page(page) ? 1 : 0;
    if (::testing::Test::HasFailure()) return;
  }
  // Most random pages fail the check; enough must pass for the escaping to be exercised.
  EXPECT_GT(rendered, 2000) << rendered;
}

}  // namespace
}  // namespace wiremap::html
