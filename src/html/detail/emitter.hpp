// How the scanners write: the output is mostly the input, copied in long runs. An emitter
// remembers where the current run began; a transformation ends the run, appends its
// replacement and starts the next run past what it replaced.
#pragma once

#include <string>
#include <string_view>

namespace wiremap::html::detail {

struct Emitter {
  std::string* out = nullptr;
  const char* run = nullptr;  // first input byte not yet written

  // Writes the run up to `p`.
  void flush(const char* p) {
    out->append(run, p);
    run = p;
  }
  // Writes the run up to `p`, then `with` in place of [p, resume).
  void replace(const char* p, const char* resume, std::string_view with) {
    flush(p);
    out->append(with);
    run = resume;
  }
  // Leaves out everything from the run's start up to `p`.
  void skip_to(const char* p) { run = p; }
  void append(std::string_view with) { out->append(with); }
};

// ASCII case-insensitive: does [p, end) begin with `lower` (given in lower case)?
inline bool starts_with_nocase(const char* p, const char* end, std::string_view lower) {
  if (static_cast<std::size_t>(end - p) < lower.size()) return false;
  for (char want : lower) {
    char c = *p++;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    if (c != want) return false;
  }
  return true;
}

inline bool is_html_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

inline bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Is there an end tag "</name" at p, followed by what ends a tag name (or by the end of this
// piece of text)? `name` is lower case.
inline bool is_end_tag(const char* p, const char* end, std::string_view name) {
  if (end - p < 2 || p[0] != '<' || p[1] != '/') return false;
  if (!starts_with_nocase(p + 2, end, name)) return false;
  const char* after = p + 2 + name.size();
  return after == end || is_html_space(*after) || *after == '/' || *after == '>';
}

}  // namespace wiremap::html::detail
