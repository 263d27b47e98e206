/*
 * Follows a template's HTML as a browser would, to learn in what context each printed value lands,
 * and cleans the text on the way. text() takes one literal piece and loops over the handler for
 * the current state; value() is asked between pieces and answers from the state reached so far,
 * which it also moves on as if the value had been read. The state, the JavaScript and CSS contexts
 * and the attribute's progress are kept across calls, so pieces and values must come in source
 * order. finish() comes last and accepts only a page that ends in plain text.
 */
#include "html/detail/scanner.hpp"

#include "html/detail/markup_names.hpp"
#include "html/detail/position.hpp"

#include <cstring>

namespace wiremap::html::detail {
namespace {

// The texts begin with a space because finish() appends them to its message; Code adds nothing.
std::string_view js_state_name(Js state) {
  switch (state) {
    case Js::Code:
      break;
    case Js::DqString:
    case Js::SqString:
      return " (inside a string literal)";
    case Js::Template:
      return " (inside a template literal)";
    case Js::Regex:
    case Js::RegexClass:
      return " (inside a regular expression)";
    case Js::BlockComment:
      return " (inside a block comment)";
    case Js::LineComment:
      return " (inside a line comment)";
  }
  return "";
}

// Hands `classify` the name in lower case, copied onto the stack when short.
template <class Classify>
[[gnu::noinline]] auto classify_folded(std::string_view name, Classify classify) {
  char short_name[32];
  std::string long_name;
  // A name of up to 32 bytes fits the stack buffer. For a longer one the string is resized before
  // data() is taken, so the pointer is to the final storage.
  char* to = name.size() <= sizeof short_name ? short_name
                                              : (long_name.resize(name.size()), long_name.data());
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    to[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
  }
  // The view points into this function's locals, so `classify` must not keep it; the classifiers
  // used here return plain enums.
  return classify(std::string_view(to, name.size()));
}

// Hands `classify` the name [p, end) in lower case, as the classifiers want it. Most names are
// written in lower case already and go as they stand.
template <class Classify>
auto classify_name(const char* p, const char* end, bool has_upper, Classify classify) {
  std::string_view name(p, static_cast<std::size_t>(end - p));
  return has_upper ? classify_folded(name, classify) : classify(name);
}

// Where no value will be placed, only the attributes that change how the page is read need
// telling apart: a script's type, and event handlers, whose script is followed (it may nest
// template literals only so deep). URL and style values read the same as plain ones.
AttrKind reading_kind(const char* p, const char* end, Element element) {
  // Compares without regard to case directly on the source, so no folded copy is needed. The
  // length test for "type" rules out longer names that merely begin with it.
  if (starts_with_nocase(p, end, "on")) return AttrKind::Script;
  if (element == Element::Script && end - p == 4 && starts_with_nocase(p, end, "type")) {
    return AttrKind::ScriptType;
  }
  return AttrKind::Plain;
}

// What a byte is to a name of markup: part of it, an upper-case part of it, or its end.
enum NameByte : std::uint8_t { kLower = 0, kUpper = 1, kEnd = 2 };

// One lookup per byte gives both answers scan_name() needs: whether the name ends here and whether
// it has to be folded.
struct NameBytes {
  std::uint8_t table[256] = {};
  constexpr explicit NameBytes(std::string_view ends) {
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = kUpper;
    for (char c : ends) table[static_cast<unsigned char>(c)] = kEnd;
  }
};
// A tag name ends at space, "/" or ">".
constexpr NameBytes kTagName(" \t\n\f\r/>");
// An attribute name ends there too, and at "="; quotes and "<" may not stand in one.
constexpr NameBytes kAttrName(" \t\n\f\r/>=\"'<");

// Finds the end of the name that starts at p (or the end of the text); notes whether the name
// holds upper-case letters.
const char* scan_name(const char* p, const char* end, const NameBytes& bytes, bool& has_upper) {
  std::uint8_t seen = 0;
  for (; p < end; ++p) {
    std::uint8_t kind = bytes.table[static_cast<unsigned char>(*p)];
    if (kind == kEnd) break;
    // Only kLower (0) and kUpper (1) reach this point, so `seen` turns nonzero at the first
    // capital and stays so.
    seen |= kind;
  }
  has_upper = seen != 0;
  return p;
}

}  // namespace

// Each handler returns the first byte it did not consume, or nullptr after fail_at() has filled
// error_. A handler that runs out of text returns the end and leaves its state in place, so the
// next piece resumes there.
Result<void> Scanner::text(std::size_t begin, std::size_t end) {
  const char* p = source_.data() + begin;
  const char* stop = source_.data() + end;
  // The new run begins at this piece, which keeps the source of the action before it out of the
  // output.
  emit_.start(p);
  while (p < stop) {
    switch (state_) {
      case State::Text:
        p = in_text(p, stop);
        break;
      case State::TagName:
        p = in_tag_name(p, stop);
        break;
      case State::Tag:
        p = in_tag(p, stop);
        break;
      case State::AttrName:
        p = in_attr_name(p, stop);
        break;
      case State::AfterAttrName:
        p = after_attr_name(p, stop);
        break;
      case State::BeforeValue:
        p = before_value(p, stop);
        break;
      case State::AttrValue:
        p = in_attr_value(p, stop);
        break;
      case State::Comment:
        p = in_comment(p, stop);
        break;
      case State::Declaration:
        p = in_declaration(p, stop);
        break;
      case State::RCData:
        p = in_rcdata(p, stop);
        break;
      case State::RawText:
        p = in_raw_text(p, stop);
        break;
      case State::Script:
        p = in_script(p, stop);
        break;
      case State::Style:
        p = in_style(p, stop);
        break;
    }
    if (!p) return fail(error_);
  }
  // The JavaScript lexer reports this by a flag and returns the end of its text, not nullptr, so
  // it has to be asked for here. The line named is that of the end of the piece.
  if (js_.too_deep) {
    return fail(located(name_, source_, end, "template literals nested too deeply"));
  }
  // Inside an open comment the run holds comment text that must not be written. The text before
  // the comment was flushed when it opened.
  if (dropping()) {
    emit_.skip_to(stop);
  } else {
    emit_.flush(stop);
  }
  return {};
}

// Both the HTML comment and the comments of script and style count, as each of them is left out of
// the output.
bool Scanner::dropping() const {
  return state_ == State::Comment || (state_ == State::Script && detail::in_comment(js_)) ||
         (state_ == State::Style && detail::in_comment(css_));
}

const char* Scanner::fail_at(const char* p, std::string what) {
  error_ = located(name_, source_, offset(p), what);
  return nullptr;
}

// A "<" is markup only where a browser would read it as such; elsewhere it is written as
// "&lt;" so that the text shows as written. Returns what follows the "<" or nullptr.
const char* Scanner::in_text(const char* p, const char* end) {
  for (;;) {
    auto* lt = static_cast<const char*>(std::memchr(p, '<', end - p));
    if (!lt) return end;
    const char* next = lt + 1;
    // With "<" as the last byte of the piece none of these tests can succeed, so it is written as
    // "&lt;" and a value printed right after it cannot become a tag name.
    if (next < end && is_ascii_letter(*next)) {
      open_tag(lt, false);
      return next;
    }
    if (end - next >= 2 && *next == '/' && is_ascii_letter(next[1])) {
      open_tag(lt, true);
      return next + 1;
    }
    if (end - next >= 3 && std::memcmp(next, "!--", 3) == 0) {
      // Writes the text before the comment now; from here to close_comment() nothing is flushed,
      // which is how the comment disappears.
      emit_.flush(lt);
      opened_at_ = offset(lt);
      state_ = State::Comment;
      next += 3;
      // "<!-->" and "<!--->" are whole (empty) comments to a browser.
      if (next < end && *next == '>') return close_comment(next + 1);
      if (end - next >= 2 && next[0] == '-' && next[1] == '>') return close_comment(next + 2);
      return next;
    }
    if (starts_with_nocase(next, end, "!doctype")) {
      opened_at_ = offset(lt);
      state_ = State::Declaration;
      // Steps over the eight bytes of "!doctype". The declaration stays in the current run and is
      // copied as it stands.
      return next + 8;
    }
    // "a < b" comes out as "a &lt; b"; the search then goes on behind the "<".
    emit_.replace(lt, next, "&lt;");
    p = next;
  }
}

const char* Scanner::close_comment(const char* after) {
  state_ = State::Text;
  emit_.skip_to(after);
  return after;
}

const char* Scanner::in_comment(const char* p, const char* end) {
  for (;;) {
    auto* dash = static_cast<const char*>(std::memchr(p, '-', end - p));
    if (!dash) return end;
    // Moving on by one dash at a time finds the end in "--->" too: the first dash fails the test
    // and the second begins "-->".
    if (end - dash >= 3 && std::memcmp(dash, "-->", 3) == 0) return close_comment(dash + 3);
    if (end - dash >= 4 && std::memcmp(dash, "--!>", 4) == 0) return close_comment(dash + 4);
    p = dash + 1;
  }
}

const char* Scanner::in_declaration(const char* p, const char* end) {
  auto* gt = static_cast<const char*>(std::memchr(p, '>', end - p));
  if (!gt) return end;
  state_ = State::Text;
  return gt + 1;
}

// Records where the tag and its name begin, for error texts and for in_tag_name(), and forgets the
// type collected for an earlier tag.
void Scanner::open_tag(const char* lt, bool end_tag) {
  opened_at_ = offset(lt);
  state_ = State::TagName;
  end_tag_ = end_tag;
  name_begin_ = lt + (end_tag ? 2 : 1);
  type_.clear();
  type_printed_ = false;
}

const char* Scanner::in_tag_name(const char* p, const char* end) {
  bool has_upper = false;
  const char* q = scan_name(p, end, kTagName, has_upper);
  if (q == end) return q;
  // Only a comment action, which leaves nothing, can cut a name; fold such a name whole.
  if (p != name_begin_) has_upper = true;
  // An end tag gets no element, so its attributes are not taken for a script's type and no special
  // content follows it.
  element_ = end_tag_ ? Element::None : classify_name(name_begin_, q, has_upper, classify_element);
  state_ = State::Tag;
  return in_tag(q, end);
}

// Between attributes. Each attribute is followed here through its name and value, as the loop
// of text() would step through their states; where the text ends inside one, the state it
// reached takes over with the next piece.
const char* Scanner::in_tag(const char* p, const char* end) {
  while (p < end) {
    char c = *p;
    if (is_html_space(c) || c == '/') {
      ++p;
      continue;
    }
    if (c == '>') {
      close_tag();
      return p + 1;
    }
    // The three checks here and the one in in_attr_name() turn markup whose attribute boundaries
    // are unclear into an error, because the context of later values depends on those boundaries.
    if (c == '=') return fail_at(p, "\"=\" where an attribute name should begin");
    if (c == '"' || c == '\'' || c == '<') {
      return fail_at(p, std::string("\"") + c + "\" in an attribute name");
    }
    state_ = State::AttrName;
    p = in_attr_name(p, end);
    // fail_at() leaves the state at AttrName, so this one test passes on both nullptr and the end
    // of the piece.
    if (state_ != State::AfterAttrName) return p;  // cut short, or failed
    p = after_attr_name(p, end);
    if (state_ == State::BeforeValue) p = before_value(p, end);
    if (state_ == State::AttrValue) p = in_attr_value(p, end);
    if (state_ != State::Tag) return p;
  }
  return p;
}

const char* Scanner::in_attr_name(const char* p, const char* end) {
  bool has_upper = false;
  const char* q = scan_name(p, end, kAttrName, has_upper);
  if (q == end) return end;
  if (*q == '"' || *q == '\'' || *q == '<') {
    return fail_at(q, std::string("\"") + *q + "\" in an attribute name");
  }
  // The full classification is worth its cost only when values are printed; otherwise
  // reading_kind() tells apart just what affects reading.
  if (prints_values_) {
    attr_ = classify_name(
        p, q, has_upper, [&](std::string_view name) { return classify_attribute(name, element_); });
  } else {
    attr_ = reading_kind(p, q, element_);
  }
  state_ = State::AfterAttrName;
  return q;
}

const char* Scanner::after_attr_name(const char* p, const char* end) {
  for (; p < end; ++p) {
    char c = *p;
    if (is_html_space(c)) continue;
    if (c == '=') {
      state_ = State::BeforeValue;
      return p + 1;
    }
    state_ = State::Tag;  // a new attribute, "/" or the end of the tag
    // The byte is left for in_tag(), which decides whether it begins a name, is a "/" or closes
    // the tag.
    return p;
  }
  return p;
}

const char* Scanner::before_value(const char* p, const char* end) {
  for (; p < end; ++p) {
    char c = *p;
    if (is_html_space(c)) continue;
    if (c == '"' || c == '\'') {
      start_value(c == '"' ? Delim::Double : Delim::Single);
      return p + 1;
    }
    if (c == '>') {
      state_ = State::Tag;  // "name=>": an empty value, and the tag ends
      return p;
    }
    start_value(Delim::Unquoted);
    // The byte is already part of the value, unlike a quote, so it is not consumed.
    return p;
  }
  return p;
}

// Begins a fresh value: the URL is back at its start and a script or style attribute gets a new
// lexer context, so nothing carries over from the attribute before. value() calls this too, when
// an action stands right after "=".
void Scanner::start_value(Delim delim) {
  state_ = State::AttrValue;
  delim_ = delim;
  url_ = UrlPart::Start;
  if (attr_ == AttrKind::Script) js_ = JsContext{};
  if (attr_ == AttrKind::Style) css_ = CssContext{};
}

// Attribute values are copied as they are; only the context of a later action changes.
const char* Scanner::in_attr_value(const char* p, const char* end) {
  const char* stop = end;
  if (delim_ == Delim::Unquoted) {
    for (const char* q = p; q < end; ++q) {
      if (is_html_space(*q) || *q == '>') {
        stop = q;
        break;
      }
    }
  } else {
    char quote = delim_ == Delim::Double ? '"' : '\'';
    if (auto* q = static_cast<const char*>(std::memchr(p, quote, end - p))) stop = q;
  }
  // Runs even if the value does not end in this piece, since the part read so far decides the
  // context of the action that follows.
  attr_value_text(p, stop);
  if (stop == end) return end;
  if (attr_ == AttrKind::ScriptType) {
    // A type printed by an action is not known while scanning, so the content is read as
    // JavaScript.
    script_kind_ = type_printed_ ? ScriptKind::JavaScript : classify_script_type(type_);
  }
  state_ = State::Tag;
  // A closing quote is consumed; the space or ">" after an unquoted value is left for in_tag(),
  // which must see the ">" to close the tag.
  return delim_ == Delim::Unquoted ? stop : stop + 1;
}

void Scanner::attr_value_text(const char* p, const char* end) {
  if (p == end) return;
  switch (attr_) {
    case AttrKind::Plain:
      break;
    case AttrKind::Url:
      // Query is final: once "?" or "#" has been seen, later text cannot lead back to Path. "/a/"
      // gives Path, "/a?b=" gives Query, and an empty piece leaves Start as it was.
      if (url_ != UrlPart::Query) {
        url_ = UrlPart::Path;
        for (const char* q = p; q < end; ++q) {
          if (*q == '?' || *q == '#') url_ = UrlPart::Query;
        }
      }
      break;
    case AttrKind::Script:
      // Without an emitter the lexer only tracks its state, and "</script" does not stop it, so
      // the whole value is read.
      lex_js(js_, p, end, nullptr);
      break;
    case AttrKind::Style:
      lex_css(css_, p, end, nullptr);
      break;
    case AttrKind::ScriptType:
      type_.append(p, end);
      break;
  }
}

// Chooses how the content after the tag is read. An end tag or an ordinary element leads back to
// plain text.
void Scanner::close_tag() {
  state_ = State::Text;
  if (end_tag_) return;
  switch (element_) {
    case Element::None:
      return;
    case Element::Script:
      if (script_kind_ == ScriptKind::Other) {
        state_ = State::RawText;
      } else {
        state_ = State::Script;
        js_ = JsContext{};
        js_.json = script_kind_ == ScriptKind::Json;
      }
      // Back to the default, so that a following script without a type is not read as this one
      // was.
      script_kind_ = ScriptKind::JavaScript;
      return;
    case Element::Style:
      state_ = State::Style;
      css_ = CssContext{};
      return;
    case Element::Title:
    case Element::Textarea:
      state_ = State::RCData;
      return;
  }
}

// The element's end tag has begun; scanning goes on inside it.
void Scanner::end_of_element() {
  state_ = State::Tag;
  end_tag_ = true;
  element_ = Element::None;
}

const char* Scanner::in_rcdata(const char* p, const char* end) {
  // Taken before end_of_element() clears element_, because the length is still needed afterwards
  // to step past the name.
  std::string_view name = element_name(element_);
  for (;;) {
    auto* lt = static_cast<const char*>(std::memchr(p, '<', end - p));
    if (!lt) return end;
    if (is_end_tag(lt, end, name)) {
      end_of_element();
      return lt + 2 + name.size();
    }
    const char* next = lt + 1;
    bool markup = (next < end && is_ascii_letter(*next)) ||
                  (end - next >= 2 && *next == '/' && is_ascii_letter(next[1])) ||
                  (end - next >= 3 && std::memcmp(next, "!--", 3) == 0) ||
                  starts_with_nocase(next, end, "!doctype");
    // The same test as in in_text(), but here a "<" that looks like markup is kept as it stands:
    // "<b>" in a title is copied, "a < b" becomes "a &lt; b".
    if (!markup) emit_.replace(lt, next, "&lt;");
    p = next;
  }
}

const char* Scanner::in_raw_text(const char* p, const char* end) {
  for (;;) {
    auto* lt = static_cast<const char*>(std::memchr(p, '<', end - p));
    if (!lt) return end;
    if (is_end_tag(lt, end, "script")) {
      end_of_element();
      // Eight bytes are "</script"; is_end_tag() has checked that they lie within the piece.
      return lt + 8;
    }
    p = lt + 1;
  }
}

const char* Scanner::in_script(const char* p, const char* end) {
  const char* stop = lex_js(js_, p, end, &emit_);
  // The end means that the script goes on in the next piece; anything before it is the "<" of the
  // end tag.
  if (stop == end) return end;
  end_of_element();
  return stop + 8;
}

const char* Scanner::in_style(const char* p, const char* end) {
  const char* stop = lex_css(css_, p, end, &emit_);
  if (stop == end) return end;
  end_of_element();
  // Seven bytes are "</style".
  return stop + 7;
}

ValueContext Scanner::attr_value_context() {
  Wrap wrap = delim_ == Delim::Unquoted ? Wrap::AttrUnquoted : Wrap::Attr;
  switch (attr_) {
    case AttrKind::Plain:
      return {Target::Plain, wrap};
    case AttrKind::ScriptType:
      // Remembered until the value ends, where in_attr_value() then ignores the collected type
      // text.
      type_printed_ = true;
      return {Target::Plain, wrap};
    case AttrKind::Url: {
      Target t = url_ == UrlPart::Start  ? Target::UrlStart
                 : url_ == UrlPart::Path ? Target::UrlPath
                                         : Target::UrlQuery;
      // Only the first value can supply the start of a URL. In href="{{.}}/{{.}}" the first one
      // gets UrlStart and the second UrlPath.
      if (url_ == UrlPart::Start) url_ = UrlPart::Path;
      return {t, wrap};
    }
    case AttrKind::Script:
      break;
    case AttrKind::Style:
      break;
  }
  return {};
}

// Must be called where the action stands, after the text before it has been scanned. Places where
// a value could change the structure of the tag or declaration are refused with an error naming
// the line.
Result<ValueContext> Scanner::value(std::size_t at) {
  auto refuse = [&](std::string_view where) {
    return fail(located(name_, source_, at, "cannot print a value " + std::string(where)));
  };
  switch (state_) {
    case State::Text:
    case State::RCData:
    case State::RawText:
      return ValueContext{Target::Text, Wrap::None};
    // The comment is not written, so a value inside it is dropped as well.
    case State::Comment:
      return ValueContext{Target::Drop, Wrap::None};
    case State::Declaration:
      return refuse("inside a doctype declaration");
    case State::TagName:
      return refuse("inside a tag name");
    case State::Tag:
    case State::AfterAttrName:
      return refuse("where an attribute name should stand");
    case State::AttrName:
      return refuse("inside an attribute name");
    case State::BeforeValue:
      // In name={{.}} no byte of text has opened the value, so it begins here as an unquoted one;
      // the text that follows then continues it.
      start_value(Delim::Unquoted);
      break;
    case State::AttrValue:
      break;
    case State::Script:
      break;
    case State::Style:
      break;
  }

  Wrap wrap = Wrap::None;
  if (state_ == State::AttrValue) {
    wrap = delim_ == Delim::Unquoted ? Wrap::AttrUnquoted : Wrap::Attr;
    // Script and style attributes go on below, where they share the lexer states of the script and
    // style elements and differ only in `wrap`.
    if (attr_ != AttrKind::Script && attr_ != AttrKind::Style) return attr_value_context();
  }
  bool script =
      state_ == State::Script || (state_ == State::AttrValue && attr_ == AttrKind::Script);

  if (script) {
    switch (js_.state) {
      case Js::Code:
        // A "/" in the text after the value is thus read as a division, not as the start of a
        // regular expression.
        js_.regex_ok = false;  // the value is an expression
        js_.line_start = false;
        return ValueContext{Target::JsValue, wrap};
      case Js::DqString:
      case Js::SqString:
      case Js::Template:
        return ValueContext{Target::JsString, wrap};
      case Js::Regex:
      case Js::RegexClass:
        return ValueContext{Target::JsRegex, wrap};
      case Js::BlockComment:
      case Js::LineComment:
        return ValueContext{Target::Drop, wrap};
    }
  }
  // Only a style element or a style attribute gets this far, as each JavaScript state has returned
  // above.
  switch (css_.state) {
    case Css::Code:
      return ValueContext{Target::CssValue, wrap};
    case Css::DqString:
    case Css::SqString:
      return ValueContext{Target::CssString, wrap};
    case Css::UrlOpen:
      // The value has begun an unquoted address, so a quote in the text after it no longer opens a
      // string.
      css_.state = Css::Url;
      return ValueContext{Target::CssUrl, wrap};
    case Css::Url:
      return ValueContext{Target::CssUrl, wrap};
    case Css::BlockComment:
    case Css::LineComment:
      return ValueContext{Target::Drop, wrap};
  }
  return ValueContext{};
}

// Any state but Text means that something is still open. The message names the line of opened_at_,
// which the content of an element does not move, so an unclosed script is reported at its start
// tag.
Result<void> Scanner::finish() const {
  std::string what;
  switch (state_) {
    case State::Text:
      return {};
    case State::TagName:
    case State::Tag:
    case State::AttrName:
    case State::AfterAttrName:
    case State::BeforeValue:
      what = "a tag opened here is never closed";
      break;
    case State::AttrValue:
      what = "an attribute value opened in this tag is never closed";
      break;
    case State::Comment:
      what = "an HTML comment opened here is never closed";
      break;
    case State::Declaration:
      what = "a doctype declaration opened here is never closed";
      break;
    case State::RCData:
      what = "the " + std::string(element_name(element_)) + " element opened here is never closed";
      break;
    case State::RawText:
      what = "the script element opened here is never closed";
      break;
    case State::Script:
      what = "the script element opened here is never closed";
      // Names the JavaScript construct still open, often the real cause: an unclosed template
      // literal takes in the "</script" that was meant to end the element.
      what += std::string(js_state_name(js_.state));
      break;
    case State::Style:
      what = "the style element opened here is never closed";
      break;
  }
  return fail(located(name_, source_, opened_at_, "page ends in a non-text context: " + what));
}

}  // namespace wiremap::html::detail
