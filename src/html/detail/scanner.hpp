// The HTML side of escaping: follows a page through text, tags, attributes, comments and the
// content of script, style, title and textarea elements, writes the text with its
// transformations applied, and tells each action which escaper its value needs.
//
// Text pieces and actions are fed in page order. The text's output so far is output(); the
// caller places action values at output().size() when it asks for their context. Errors name
// the template and line. A scanner told that the page prints no values skips what only serves
// to place them (which escaper an attribute value would need); it must then not be asked.
//
//   Scanner scan("t", "<p>a<!-- b --></p>", false);
//   assert(scan.text(0, 18) && scan.finish() && scan.output() == "<p>a</p>");
#pragma once

#include "base/result.hpp"
#include "html/detail/css_lexer.hpp"
#include "html/detail/emitter.hpp"
#include "html/detail/js_lexer.hpp"
#include "html/detail/markup_names.hpp"
#include "html/detail/value_escape.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wiremap::html::detail {

enum class State : std::uint8_t {
  Text,
  TagName,  // "<name" so far
  Tag,      // inside a tag, between attributes
  AttrName,
  AfterAttrName,  // "name " so far: "=" or another attribute may follow
  BeforeValue,    // "name=" so far
  AttrValue,
  Comment,      // an HTML comment in text, left out
  Declaration,  // <!DOCTYPE ...>
  RCData,       // title and textarea content
  RawText,      // script content of a type that is neither JavaScript nor JSON
  Script,
  Style,
};

enum class Delim : std::uint8_t { Double, Single, Unquoted };
enum class UrlPart : std::uint8_t { Start, Path, Query };

class Scanner {
 public:
  Scanner(std::string_view name, std::string_view source, bool prints_values)
      : name_(name), source_(source), prints_values_(prints_values) {}
  Scanner(const Scanner&) = delete;  // the emitter points into the scanner
  Scanner& operator=(const Scanner&) = delete;

  // Scans source[begin, end), a piece of text between actions.
  [[nodiscard]] Result<void> text(std::size_t begin, std::size_t end);

  // The context of an action standing at source offset `at`; the scan moves past it as past
  // a value of that context. Fails where no value can stand (in a tag or attribute name).
  [[nodiscard]] Result<ValueContext> value(std::size_t at);

  // Fails unless the page ends in ordinary text.
  [[nodiscard]] Result<void> finish() const;

  // The page's text as written so far: a view of the source while nothing has changed it.
  [[nodiscard]] std::string_view output() const { return emit_.output(); }

 private:
  // A page changes state every few bytes (a tag, an attribute, its value), so the states met
  // most are inlined into the loop of text(): a call for each change cost more than the
  // scanning itself.
  [[gnu::always_inline]] inline const char* in_text(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* in_tag_name(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* in_tag(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* in_attr_name(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* after_attr_name(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* before_value(const char* p, const char* end);
  [[gnu::always_inline]] inline const char* in_attr_value(const char* p, const char* end);
  const char* in_comment(const char* p, const char* end);
  const char* in_declaration(const char* p, const char* end);
  const char* in_rcdata(const char* p, const char* end);
  const char* in_raw_text(const char* p, const char* end);
  const char* in_script(const char* p, const char* end);
  const char* in_style(const char* p, const char* end);

  void open_tag(const char* lt, bool end_tag);
  void close_tag();
  void start_value(Delim delim);
  void end_of_element();
  const char* close_comment(const char* after);
  void attr_value_text(const char* p, const char* end);
  bool dropping() const;
  const char* fail_at(const char* p, std::string what);
  ValueContext attr_value_context();
  std::size_t offset(const char* p) const { return static_cast<std::size_t>(p - source_.data()); }

  std::string_view name_;
  std::string_view source_;
  bool prints_values_;
  std::string changed_;  // the output, once it differs from the source
  Emitter emit_{source_, changed_};
  std::string error_;  // set when a step fails

  State state_ = State::Text;
  std::size_t opened_at_ = 0;  // where the current tag, comment or element began
  Element element_ = Element::None;
  bool end_tag_ = false;
  const char* name_begin_ = nullptr;  // the tag's name
  AttrKind attr_ = AttrKind::Plain;
  Delim delim_ = Delim::Double;
  UrlPart url_ = UrlPart::Start;
  std::string type_;  // the script's type attribute
  bool type_printed_ = false;
  ScriptKind script_kind_ = ScriptKind::JavaScript;
  JsContext js_;
  CssContext css_;
};

}  // namespace wiremap::html::detail
