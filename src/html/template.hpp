// HTML templates that escape by context: text in, rendered page or error out. No files, no
// server: the page route reads the file and streams the output into its reply.
//
// Two phases. parse() splits the text into literal text and actions between "{{" and "}}";
// a malformed action fails here. execute() first scans the whole page as HTML (tags,
// attributes, comments, script and style content), checks that it is well formed enough to
// escape, strips comments and picks an escaper for every action; only then does it write.
// A failed check therefore comes before any output byte.
//
//   auto page = Template::parse("index.html", "<p>{{\"a<b\"}}</p><!-- note -->");
//   assert(page && *page->render() == "<p>a&lt;b</p>");
//
// The action language: {{/* comment */}}, {{.}} (the empty data value: prints nothing, or
// null where a script expects a value), and string literals {{"..."}} with Go-like escapes
// or {{`raw`}}. A "{{- " or " -}}" trims the white space of the text beside it.
#pragma once

#include "base/result.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace wiremap::html {

// Receives output in pieces; returns false to stop early (the client has gone).
using Sink = std::function<bool(std::string_view)>;

class Template {
 public:
  // Parses `text`. Errors name the template and the line:
  //   "index.html:3: unclosed action"
  [[nodiscard]] static Result<Template> parse(std::string name, std::string text);

  // Checks and escapes the page, then writes it to `sink`. On a failed check nothing is
  // written and the error names the line: "index.html:9: ends inside a script element ...".
  // A sink that stops early is not an error.
  [[nodiscard]] Result<void> execute(const Sink& sink) const;

  // execute() into a string.
  [[nodiscard]] Result<std::string> render() const;

  // One piece of the parsed page: literal text (a range of the source) or a printing action.
  struct Node {
    enum class Kind { Text, Dot, Literal };
    Kind kind = Kind::Text;
    std::size_t begin = 0;  // Text: the range in the source; actions: where "{{" stands
    std::size_t end = 0;
    std::string value;  // Literal: the decoded string
  };

 private:
  Template(std::string name, std::string source, std::vector<Node> nodes)
      : name_(std::move(name)), source_(std::move(source)), nodes_(std::move(nodes)) {}

  std::string name_;
  std::string source_;
  std::vector<Node> nodes_;
};

}  // namespace wiremap::html
