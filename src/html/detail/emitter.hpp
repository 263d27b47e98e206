// How the scanners write: the output is mostly the input, copied in long runs. An emitter
// remembers where the current run began; a transformation ends the run, appends its
// replacement and starts the next run past what it replaced.
//
// Most pages come out exactly as they are stored. Until the first change the output is only
// the part of the source it equals, [begin, same); it is copied into `out` once something
// differs, so an unchanged page is never copied at all.
#pragma once

#include <string>
#include <string_view>

namespace wiremap::html::detail {

class Emitter {
 public:
  Emitter(std::string_view source, std::string& out)
      : begin_(source.data()), same_(begin_), size_(source.size()), out_(&out) {}

  // Where the next run begins; the bytes before it that were not written are left out.
  void start(const char* p) { run_ = p; }
  // Writes the run up to `p`.
  void flush(const char* p) {
    if (!copied_ && run_ == same_) {
      same_ = p;
    } else {
      copy();
      out_->append(run_, p);
    }
    run_ = p;
  }
  // Writes the run up to `p`, then `with` in place of [p, resume).
  void replace(const char* p, const char* resume, std::string_view with) {
    flush(p);
    append(with);
    run_ = resume;
  }
  // Leaves out everything from the run's start up to `p`.
  void skip_to(const char* p) { run_ = p; }
  void append(std::string_view with) {
    copy();
    out_->append(with);
  }

  // The output so far.
  [[nodiscard]] std::string_view output() const {
    return copied_ ? std::string_view(*out_)
                   : std::string_view(begin_, static_cast<std::size_t>(same_ - begin_));
  }

 private:
  void copy() {
    if (copied_) return;
    out_->reserve(size_);  // the output is about as long as the source
    out_->assign(begin_, same_);
    copied_ = true;
  }

  const char* begin_;
  const char* same_;
  std::size_t size_;
  std::string* out_;
  const char* run_ = nullptr;  // first input byte not yet written
  bool copied_ = false;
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
