// Pages the engine refuses: malformed actions fail to parse, and pages it cannot escape fail
// the check before a single byte is written. Each error names the line.
#include "html/template.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wiremap::html {
namespace {

// Both tables below use this row: the page goes to the engine and the error is compared as a whole
// string, so a changed word or line number in a message fails its row.
struct Case {
  // Shown through SCOPED_TRACE when a row fails; the engine never sees it.
  const char* why;
  std::string page;
  std::string error;  // the whole error text
};

// These pages are refused by parse itself, so no template exists and execute is never reached. The
// number in an error is the line where the action begins: in "a\nb {{ \"x\"\n" the braces open
// after one line break, which gives 2, and the two breaks before {{.Name}} give 3.
TEST(Failure, ActionsThatDoNotParse) {
  const Case cases[] = {
      {"an unclosed action names the line of its {{", "a\nb {{ \"x\"\n",
       "index.html:2: unclosed action"},
      {"an unclosed string", "{{\"abc}}", "index.html:1: unterminated string in action"},
      {"an unclosed comment", "\n{{/* abc }}", "index.html:2: unclosed comment in action"},
      {"an empty action", "{{ }}", "index.html:1: empty action {{}}"},
      {"a field of the data", "\n\n{{.Name}}",
       "index.html:3: unsupported action {{.Name}}: only {{.}}, a \"string\" or a `raw string` can "
       "be printed"},
      {"control flow", "{{if .}}x{{end}}",
       "index.html:1: unsupported action {{if .}}: only {{.}}, a \"string\" or a `raw string` can "
       "be printed"},
      {"text after a comment", "{{/* c */ .}}",
       "index.html:1: text after a comment in {{/* c */ .}}"},
      {"a malformed escape", "{{\"\\q\"}}", "index.html:1: malformed escape in string {{\"\\q\"}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto parsed = Template::parse("index.html", c.page);
    // An ASSERT leaves the whole test, so the rows after a page that parses by mistake do not run.
    // It has to stand before the read of error(), which is there only when parsing failed.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text, c.error);
  }
}

TEST(Failure, PagesThatFailTheCheck) {
  // Shared by the rows whose page ends inside an open construct; the rows about attribute and tag
  // names have messages of their own. Being a std::string, it also lets the literals around it be
  // joined with +.
  const std::string never = "page ends in a non-text context: ";
  const Case cases[] = {
      {"inside a tag", "<p>\n<a href=x ",
       "index.html:2: " + never + "a tag opened here is never closed"},
      {"inside an attribute value", "<a title=\"x>y",
       "index.html:1: " + never + "an attribute value opened in this tag is never closed"},
      {"inside an HTML comment", "a\n\n<!-- b",
       "index.html:3: " + never + "an HTML comment opened here is never closed"},
      {"inside a doctype", "<!DOCTYPE html",
       "index.html:1: " + never + "a doctype declaration opened here is never closed"},
      {"inside a script element", "<p>\n<script>\nx()\n",
       "index.html:2: " + never + "the script element opened here is never closed"},
      {"a </script> in a template literal does not close it", "<script>t = `a</script>\n",
       "index.html:1: " + never +
           "the script element opened here is never closed (inside a template literal)"},
      {"inside a JS block comment", "<script>/* </script>",
       "index.html:1: " + never +
           "the script element opened here is never closed (inside a block comment)"},
      {"a </script> in a line comment does not close it", "<script>a // x</script>",
       "index.html:1: " + never +
           "the script element opened here is never closed (inside a line comment)"},
      {"a raw-text script", "<script type=text/x-tmpl>a",
       "index.html:1: " + never + "the script element opened here is never closed"},
      {"inside a style element", "<style>a{",
       "index.html:1: " + never + "the style element opened here is never closed"},
      {"inside title", "<title>x",
       "index.html:1: " + never + "the title element opened here is never closed"},
      {"inside textarea", "<textarea>x</textare>",
       "index.html:1: " + never + "the textarea element opened here is never closed"},
      {"a double quote in an attribute name", "<a b\"c=1>",
       "index.html:1: \"\"\" in an attribute name"},
      {"an apostrophe starting an attribute name", "\n<a 'x>",
       "index.html:2: \"'\" in an attribute name"},
      {"a < in a tag", "<a <b>", "index.html:1: \"<\" in an attribute name"},
      {"= where an attribute name should begin", "<a =x>",
       "index.html:1: \"=\" where an attribute name should begin"},
      {"= after another attribute's value", "<a b=1 =x>",
       "index.html:1: \"=\" where an attribute name should begin"},
      {"a value inside a tag name", "<a{{\"x\"}}>",
       "index.html:1: cannot print a value inside a tag name"},
      {"a value in place of an attribute", "<a {{\"x\"}}>",
       "index.html:1: cannot print a value where an attribute name should stand"},
      {"a value inside an attribute name", "<a b{{\"x\"}}=1>",
       "index.html:1: cannot print a value inside an attribute name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto parsed = Template::parse("index.html", c.page);
    ASSERT_TRUE(parsed) << parsed.error().text;
    bool wrote = false;
    // The assignment does two jobs: it records that the sink was called and returns true, which
    // asks for more output. A failed check must leave the flag false.
    auto done = parsed->execute([&](std::string_view) { return wrote = true; });
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, c.error);
    EXPECT_FALSE(wrote) << "a failed check must come before any output";
  }
}

// Regression: a deep stack of ${`...`} must fail cleanly, not overrun the nesting table.
// The same holds in an event handler, whether or not the page prints values.
TEST(Failure, TemplateLiteralsNestedTooDeeply) {
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "`${";
  // Each page repeats the opener 40 times and closes nothing, so it also ends in an open context;
  // the nesting error is the one that must be reported. The mixed-case OnClick must be scanned as
  // script just like onclick.
  for (const std::string& page :
       {"<script>" + deep, "<b OnClick=\"" + deep, "{{.}}<b onclick=\"" + deep}) {
    SCOPED_TRACE(page.substr(0, 20));
    auto parsed = Template::parse("index.html", page);
    ASSERT_TRUE(parsed);
    auto done = parsed->render();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "index.html:1: template literals nested too deeply");
  }
}

// Returning false from the sink is a normal way to stop, not a failure. The literal "a" before the
// action arrives as its own piece, the sink refuses more, and neither the printed "b" nor the "c"
// follows.
TEST(Failure, ASinkThatStopsEndsOutputWithoutError) {
  auto parsed = Template::parse("index.html", "a{{\"b\"}}c");
  ASSERT_TRUE(parsed);
  std::string seen;
  auto done = parsed->execute([&](std::string_view piece) {
    seen += piece;
    return false;
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(seen, "a");
}

}  // namespace
}  // namespace wiremap::html
