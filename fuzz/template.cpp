// The template engine in two modes, picked by the first input byte.
//
// Whole pages: any text parses and renders or fails with an error that names the template, the
// same every time, and a sink that stops early has seen a prefix of the page.
//
// Values in context: the rest of the input becomes a raw string literal printed inside one of
// the page contexts below, and the printed value must not break out of it.
#include "html/template.hpp"
#include "check.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace {

using wiremap::html::Template;

struct Context {
  std::string_view before;
  std::string_view after;
  std::string_view forbidden;  // none of these bytes may appear in the printed value
};

constexpr std::array<Context, 6> kContexts = {{
    {"<p>", "</p>", "<>"},
    {"<a title=\"", "\">x</a>", "\"<>"},
    {"<a title=", ">x</a>", "\"' \t\n\f\r<>=`"},
    {"<a href=\"", "\">x</a>", "\"<> "},
    {"<script>var x = ", ";</script>", "<>\n\r"},
    {"<style>p { color: ", "; }</style>", "<>{}\"\n\r"},
}};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return out;
}

void check_page(std::string_view text) {
  auto page = Template::parse("fuzz.html", std::string(text));
  if (!page) {
    FUZZ_CHECK(page.error().text.starts_with("fuzz.html:"));
    return;
  }
  const auto rendered = page->render();
  const auto again = page->render();
  FUZZ_CHECK(rendered.has_value() == again.has_value());
  if (!rendered) {
    FUZZ_CHECK(rendered.error().text.starts_with("fuzz.html:"));
    FUZZ_CHECK(rendered.error().text == again.error().text);
    return;
  }
  FUZZ_CHECK(*rendered == *again);

  // A client that goes away after a few pieces.
  std::string seen;
  int pieces = 0;
  auto stopped = page->execute([&](std::string_view piece) {
    seen += piece;
    return ++pieces < 2;
  });
  FUZZ_CHECK(stopped.has_value());
  FUZZ_CHECK(std::string_view(*rendered).starts_with(seen));
}

void check_value(const Context& context, std::string_view value) {
  std::string raw(value);
  std::erase(raw, '`');  // a raw string literal cannot hold its own quote
  const std::string text =
      std::string(context.before) + "{{`" + raw + "`}}" + std::string(context.after);
  auto page = Template::parse("value.html", text);
  if (!page) return;  // e.g. "}}" inside the literal ends the action
  const auto rendered = page->render();
  FUZZ_CHECK(rendered.has_value());
  FUZZ_CHECK(rendered->starts_with(context.before) && rendered->ends_with(context.after));
  const std::string_view printed = std::string_view(*rendered).substr(
      context.before.size(), rendered->size() - context.before.size() - context.after.size());
  FUZZ_CHECK(printed.find_first_of(context.forbidden) == std::string_view::npos);
  if (context.before.find("href") != std::string_view::npos &&
      printed.find(':') != std::string_view::npos) {
    std::string scheme = lower(printed.substr(0, printed.find(':')));
    std::erase_if(scheme, [](char c) { return c == ' ' || c == '\t'; });
    FUZZ_CHECK(scheme != "javascript" && scheme != "vbscript" && scheme != "data");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wiremap::fuzz::FuzzInput in(data, size);
  const auto mode = in.take<std::uint8_t>();
  if (mode < 128) {
    check_page(in.rest());
  } else {
    check_value(kContexts[mode % kContexts.size()], in.rest());
  }
  return 0;
}
