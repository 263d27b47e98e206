// Pages shaped like real ones (a graph library with an inline configuration script, inline
// CSS and SVG, regular expressions and template literals holding "</script>"), rendered to
// the exact bytes reviewed and kept beside them as <name>.expected.html.
#include "html/template.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace wiremap::html {
namespace {

std::string read_data(const std::string& name) {
  std::ifstream in(std::string(WIREMAP_TEST_DATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Pages : public ::testing::TestWithParam<const char*> {};

TEST_P(Pages, RenderToTheirExpectedBytes) {
  const std::string name = GetParam();
  auto page = Template::parse("index.html", read_data(name + ".html"));
  ASSERT_TRUE(page) << page.error().text;
  auto out = page->render();
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, read_data(name + ".expected.html"));
}

INSTANTIATE_TEST_SUITE_P(RealWorld, Pages,
                         ::testing::Values("graph_page", "svg_style_page", "scripts_page"));

// Output written piece by piece equals the whole, wherever actions split the page.
TEST(Pages, OutputInPiecesEqualsRender) {
  auto page = Template::parse("index.html",
                              "<a href=\"/n/{{\"a b\"}}?q={{\"&\"}}\">{{\"<x>\"}}</a><script>"
                              "var s = {{\"s\"}};</script>");
  ASSERT_TRUE(page);
  std::string joined;
  int pieces = 0;
  ASSERT_TRUE(page->execute([&](std::string_view piece) {
    joined += piece;
    ++pieces;
    return true;
  }));
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(joined, "<a href=\"/n/a%20b?q=%26\">&lt;x&gt;</a><script>var s = \"s\";</script>");
  auto whole = page->render();
  ASSERT_TRUE(whole);
  EXPECT_EQ(joined, *whole);
}

}  // namespace
}  // namespace wiremap::html
