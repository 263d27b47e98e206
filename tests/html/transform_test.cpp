// What the engine writes for a page without failures: every transformation of literal text,
// and each escaper for printed values, shown as the smallest page that needs it.
#include "html/template.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wiremap::html {
namespace {

// One page and the exact bytes it must render to. No row expects an error, since pages that fail
// are tested elsewhere.
struct Case {
  const char* why;
  std::string page;
  std::string expected;
};

// Turns a failure into text instead of ending the test, so a page that is refused shows up as a
// mismatch against the expected bytes and the remaining rows still run. The two prefixes tell
// whether parse or the later check refused it.
std::string render(const std::string& page) {
  auto parsed = Template::parse("index.html", page);
  if (!parsed) return "parse error: " + parsed.error().text;
  auto out = parsed->render();
  if (!out) return "execute error: " + out.error().text;
  return *out;
}

// Uses EXPECT, so one run reports all the rows that differ.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(render(c.page), c.expected) << "page: " << c.page;
  }
}

// A "<" stays when a tag, an end tag or a doctype follows, and becomes &lt; before a space, a
// digit, a "?" or the end of the page. A removed HTML comment leaves nothing behind, so "a<!--
// note\n -->b" joins up as "ab"; script and style comments leave white space instead.
TEST(Transform, MarkupAndTextOutsideScripts) {
  // Serves as both input and expected output of the first row. It holds entities, unquoted and
  // valueless attributes and a self-closed tag, so escaping &amp; a second time or tidying the
  // markup would show.
  const std::string plain =
      "<!DOCTYPE html>\n<html lang=en><head><meta charset=\"utf-8\"><title>Map</title></head>\n"
      "<body class='x' data-a=1 hidden><p>Tom &amp; Jerry &lt;3</p><br/></body></html>\n";
  run({
      {"a page without actions, comments or stray < is copied byte for byte", plain, plain},
      {"an HTML comment is left out", "a<!-- note\n -->b", "ab"},
      {"an empty comment closes at once", "a<!---->b<!-->c<!--->d", "abcd"},
      {"a comment may end with --!>", "a<!-- x --!>b", "ab"},
      {"a < that begins no tag is escaped", "1 < 2, 3<4, a </ b, <?xml?>, <",
       "1 &lt; 2, 3&lt;4, a &lt;/ b, &lt;?xml?>, &lt;"},
      {"a doctype in any case is kept", "<!doctype html><!DocType html>",
       "<!doctype html><!DocType html>"},
      {"title is RCDATA: tags kept, stray < escaped, no comments",
       "<title>a < b <i>x</i> <!-- c --></TITLE >", "<title>a &lt; b <i>x</i> <!-- c --></TITLE >"},
      {"textarea content keeps its comment", "<textarea><!-- kept --> 1<2</textarea>",
       "<textarea><!-- kept --> 1&lt;2</textarea>"},
      {"comments and < inside attribute values are untouched",
       "<a title=\"<!-- x --> 1<2\" onclick='f() /* c */ // d'>x</a>",
       "<a title=\"<!-- x --> 1<2\" onclick='f() /* c */ // d'>x</a>"},
      {"a > inside a quoted value does not end the tag", "<a title=\"a>b\">c< d</a>",
       "<a title=\"a>b\">c&lt; d</a>"},
  });
}

TEST(Transform, ScriptComments) {
  // A "-->" opens a comment only when nothing but white space precedes it on its line; in "a-->b"
  // it reads as a-- > b. An end tag inside a comment goes with the comment: in "f() //
  // go</script>\nx()</script>" only the second one is written, so the output closes the element
  // where the scanner did.
  run({
      {"a block comment without a line break becomes a space", "<script>a/* x */b</script>",
       "<script>a b</script>"},
      {"a block comment with LF becomes one line break", "<script>a/* x\n\ny */b</script>",
       "<script>a\nb</script>"},
      {"CR counts as a line break", "<script>a/* x\ry */b</script>", "<script>a\nb</script>"},
      {"U+2028 counts as a line break", "<script>a/* x\xE2\x80\xA8y */b</script>",
       "<script>a\nb</script>"},
      {"a line comment goes, its line break stays", "<script>a // x\nb</script>",
       "<script>a \nb</script>"},
      {"a line comment ended by the last line break", "<script>a // x\n</script>",
       "<script>a \n</script>"},
      {"<!-- and a line-start --> are comments in scripts", "<script><!--\nx()\n  --> y\n</script>",
       "<script>\nx()\n  \n</script>"},
      {"--> after code is a decrement and a comparison", "<script>a-->b</script>",
       "<script>a-->b</script>"},
      {"</script> inside a block comment does not end the element",
       "<script>/* </script> */x</script>", "<script> x</script>"},
      {"</script> inside a line comment does not end the element",
       "<script>f() // go</script>\nx()</script><p>", "<script>f() \nx()</script><p>"},
      {"<script> in the page after a closed script is markup again",
       "<script>a</script><!-- c --><p>", "<script>a</script><p>"},
  });
}

TEST(Transform, ScriptLiterals) {
  // In the backslash row the page already supplies the "\", so only "x3C" is added; a full \x3C
  // would give "\\x3C", an escaped backslash followed by plain text. In the nested row the "}"
  // after the object closes the object and not the ${, so braces must be counted for each level.
  run({
      {"end tag in a double-quoted string", "<script>s=\"</script>\"</script>",
       "<script>s=\"\\x3C/script>\"</script>"},
      {"any case, <script and <!-- too", "<script>s='<SCRIPT <!-- </Script'</script>",
       "<script>s='\\x3CSCRIPT \\x3C!-- \\x3C/Script'</script>"},
      {"other < in literals stay", "<script>s='<b> a<c'</script>", "<script>s='<b> a<c'</script>"},
      {"after a backslash only the rest of the escape is written",
       "<script>s=\"\\</script>\"</script>", "<script>s=\"\\x3C/script>\"</script>"},
      {"an escaped quote does not end the string", "<script>s='it\\'s </script>'</script>",
       "<script>s='it\\'s \\x3C/script>'</script>"},
      {"template literal", "<script>t=`a </script> b`</script>",
       "<script>t=`a \\x3C/script> b`</script>"},
      {"nested template literals and braces inside ${}",
       "<script>t=`a ${ `b ${ {k: \"</script>\"}.k } c` } </script>`</script>",
       "<script>t=`a ${ `b ${ {k: \"\\x3C/script>\"}.k } c` } \\x3C/script>`</script>"},
      {"comment markers inside a string are text", "<script>s='/* not */ // not'</script>",
       "<script>s='/* not */ // not'</script>"},
      {"a regex literal is rewritten too", "<script>r=/<\\/script>|<script/i</script>",
       "<script>r=/<\\/script>|\\x3Cscript/i</script>"},
      {"JSON gets the JSON escape",
       "<script type=\"application/json\">{\"a\":\"</script>\"}</script>",
       "<script type=\"application/json\">{\"a\":\"\\u003C/script>\"}</script>"},
      {"an unknown type is raw text up to </script>",
       "<script type=\"text/template\"><!-- x --> <b>1<2</b> /* y */</script>",
       "<script type=\"text/template\"><!-- x --> <b>1<2</b> /* y */</script>"},
      {"module scripts are JavaScript", "<script type=module>a/* x */b</script>",
       "<script type=module>a b</script>"},
  });
}

// A "/" starts a regular expression or divides, depending on the token before it. Each row
// goes wrong visibly if the guess is wrong: a regex is never stripped as a comment, and a
// quote in a regex must not open a string.
TEST(Transform, RegexOrDivision) {
  run({
      {"after a name: division, so the comment goes", "<script>x = a / 2 /* c */;</script>",
       "<script>x = a / 2  ;</script>"},
      {"after ): division", "<script>x = (a) / 2 /* c */;</script>",
       "<script>x = (a) / 2  ;</script>"},
      {"after a number: division", "<script>x = 4 / 2 /* c */;</script>",
       "<script>x = 4 / 2  ;</script>"},
      {"after =: a regex holding /*", "<script>y = /a\\/* b */;</script>",
       "<script>y = /a\\/* b */;</script>"},
      {"after return: a regex holding a quote",
       "<script>function f(s) { return /'/.test(s) } t = '</script>'</script>",
       "<script>function f(s) { return /'/.test(s) } t = '\\x3C/script>'</script>"},
      {"a / inside a class does not end the regex",
       "<script>r = /[/\"]/; s = \"</script>\"</script>",
       "<script>r = /[/\"]/; s = \"\\x3C/script>\"</script>"},
      {"after a regex: division", "<script>x = /a/g / 2 /* c */</script>",
       "<script>x = /a/g / 2  </script>"},
      {"after ++: division", "<script>x = i++ / 2 /* c */</script>",
       "<script>x = i++ / 2  </script>"},
  });
}

TEST(Transform, StyleContent) {
  run({
      {"a block comment becomes a space", "<style>a{color:red}/* c\n */b{}</style>",
       "<style>a{color:red} b{}</style>"},
      {"a line comment goes, its line break stays", "<style>a{} // c\nb{}</style>",
       "<style>a{} \nb{}</style>"},
      {"// in an unquoted url() is part of the address",
       "<style>a{background:url(http://x/y.png)}</style>",
       "<style>a{background:url(http://x/y.png)}</style>"},
      {"comment markers in a string are text",
       "<style>a::after{content:\"// no /* no */\"}</style>",
       "<style>a::after{content:\"// no /* no */\"}</style>"},
      {"</style> ends the element even in a comment", "<style>a{} /* x </style><p>",
       "<style>a{}  </style><p>"},
  });
}

// The place of an action picks its escaper, and places can stack: in onclick the value a is first
// quoted for JavaScript and then has its quotes escaped for the attribute, giving &#34;a&#34;. A
// URL value is checked for its scheme only where it can set one; after "/img/" the text
// javascript:x is just a path. Inside a query, & and = are encoded too, so a value cannot add
// parameters.
TEST(Transform, Actions) {
  // The empty data value must leave valid code: null with spaces around it in script, and (?:) in
  // a regex, since "//" would start a line comment. In CSS escapes such as "\22 " the space ends
  // the hex digits and is not part of the text. The expected bytes for the literal escapes are two
  // adjacent strings because C++ would read "\xA9A" as one escape.
  run({
      {"a comment prints nothing", "a{{/* note */}}b", "ab"},
      {"trim markers eat the white space beside them", "a \n {{- /* x */ -}} \n b", "ab"},
      {"a dash without a space is not a trim marker", "a {{\"-\"}} b", "a - b"},
      {"the empty data value prints nothing", "<p>{{.}}</p>", "<p></p>"},
      {"literal escapes", "{{\"\\x41\\u00e9\\101\\t\"}}",
       "A\xC3\xA9"
       "A\t"},
      {"a raw string may hold }}", "{{`a}}b`}}", "a}}b"},
      {"in text: entity escaping", "<p>{{\"<b>&'\\\"\"}}</p>", "<p>&lt;b&gt;&amp;&#39;&#34;</p>"},
      {"in title: entity escaping", "<title>{{\"</title>\"}}</title>",
       "<title>&lt;/title&gt;</title>"},
      {"in a quoted attribute: quotes escaped", "<a title=\"{{\"\\\"x'\"}}\">",
       "<a title=\"&#34;x&#39;\">"},
      {"in an unquoted attribute: space and = escaped too", "<a title={{\"a b=c\"}}>",
       "<a title=a&#32;b&#61;c>"},
      {"a URL with an unsafe scheme is replaced", "<a href=\"{{\"javascript:alert(1)\"}}\">",
       "<a href=\"#unsafe-url\">"},
      {"a safe URL is normalised", "<a href=\"{{\"https://x/a b?p=1&q=<2>\"}}\">",
       "<a href=\"https://x/a%20b?p=1&amp;q=%3C2%3E\">"},
      {"a value in the query is percent-encoded", "<a href=\"/s?q={{\"a&b=c d\"}}\">",
       "<a href=\"/s?q=a%26b%3Dc%20d\">"},
      {"names holding src, href, url or uri take URLs",
       "<img data-src=\"{{\"javascript:x\"}}\"><use xlink:href=\"{{\"javascript:x\"}}\">",
       "<img data-src=\"#unsafe-url\"><use xlink:href=\"#unsafe-url\">"},
      // Regression: any name holding "ur" was taken for a URL attribute.
      {"other names are plain", "<p data-duration=\"{{\"javascript:x\"}}\">",
       "<p data-duration=\"javascript:x\">"},
      {"names in any case are the same names",
       "<A HREF=\"{{\"javascript:x\"}}\"><B OnClick=\"f({{\"a\"}})\"></B>"
       "<SCRIPT>a /* c */ b</SCRIPT><Script Type=\"Text/Template\">{{\"<\"}}</Script>",
       "<A HREF=\"#unsafe-url\"><B OnClick=\"f(&#34;a&#34;)\"></B>"
       "<SCRIPT>a   b</SCRIPT><Script Type=\"Text/Template\">&lt;</Script>"},
      {"a long name in upper case is folded whole",
       "<img DATA-LONG-LONG-LONG-LONG-LONG-LONG-SRC=\"{{\"javascript:x\"}}\">",
       "<img DATA-LONG-LONG-LONG-LONG-LONG-LONG-SRC=\"#unsafe-url\">"},
      {"later in a path the scheme is the page's", "<img src=\"/img/{{\"javascript:x\"}}\">",
       "<img src=\"/img/javascript:x\">"},
      {"in script code: a quoted JS string", "<script>var x = {{\"</script>\\n\"}};</script>",
       "<script>var x = \"\\u003c/script\\u003e\\n\";</script>"},
      {"in script code the data value is null", "<script>var x = {{.}};</script>",
       "<script>var x =  null ;</script>"},
      {"after a value a / divides", "<script>x = {{\"1\"}} / 2 /* c */</script>",
       "<script>x = \"1\" / 2  </script>"},
      {"inside a JS string: no quotes added", "<script>s = '{{\"a'b\\\"c`${\"}}'</script>",
       "<script>s = 'a\\u0027b\\u0022c\\u0060\\u0024{'</script>"},
      {"inside a regex: metacharacters escaped", "<script>r = /{{\"a.b/\"}}/</script>",
       "<script>r = /a\\.b\\//</script>"},
      {"an empty regex stays a regex", "<script>r = /{{.}}/</script>",
       "<script>r = /(?:)/</script>"},
      {"inside a JS comment: dropped with it", "<script>a /* {{\"x\"}} */ b</script>",
       "<script>a   b</script>"},
      {"in an HTML comment: dropped with it", "a<!-- {{\"x\"}} -->b", "ab"},
      {"in an event handler: JS, then attribute escaping",
       "<b onclick=\"f({{\"a\"}}, '{{\"'\"}}')\">", "<b onclick=\"f(&#34;a&#34;, '\\u0027')\">"},
      {"a safe CSS value passes", "<style>a{color: {{\"#f00\"}}}</style>",
       "<style>a{color: #f00}</style>"},
      {"an unsafe CSS value is replaced", "<p style=\"color: {{\"red;background:url(x)\"}}\">",
       "<p style=\"color: unsafe-css\">"},
      {"inside a CSS string: CSS escapes",
       "<style>a::after{content:\"{{\"\\\"</style>\"}}\"}</style>",
       "<style>a::after{content:\"\\22 \\3c \\2f style\\3e \"}</style>"},
      {"in raw text: entity escaping", "<script type=text/template>{{\"</script>\"}}</script>",
       "<script type=text/template>&lt;/script&gt;</script>"},
  });
}

}  // namespace
}  // namespace wiremap::html
