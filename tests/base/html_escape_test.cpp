/*
 * Compares html_escape's result with the exact expected text for a table of inputs.
 */
#include "base/html_escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wiremap {
namespace {

// The explicit length 5 in the last case carries the NUL byte and what follows it; a plain literal
// would end at "a".
TEST(HtmlEscape, EscapesTheFiveMarkupCharactersOnly) {
  struct Case {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"plain/path?q=1", "plain/path?q=1"},
      {"&<>\"'", "&amp;&lt;&gt;&#34;&#39;"},
      {"&amp;", "&amp;amp;"},  // already escaped text is escaped again, not trusted
      {std::string("a\0b\xc3\xa9", 5), std::string("a\0b\xc3\xa9", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(html_escape(c.text), c.escaped);
  }
}

}  // namespace
}  // namespace wiremap
