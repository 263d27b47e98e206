// Conditional requests (RFC 9110 section 13.2.2) for a resource whose only validator is its
// modification time: we send no ETag, so no entity tag of a request ever matches ours.
//
// evaluate_preconditions decides, in the RFC's order: If-Match, else If-Unmodified-Since (412 for
// any method); then If-None-Match, else If-Modified-Since (304 for GET and HEAD, 412 for others
// when If-None-Match fails); then If-Range, which only decides whether Range counts. A field
// that is absent, empty or carries an unreadable date is as if absent, except in If-Range,
// where anything but an exactly equal date means "not the version you have".
//
//   auto d = evaluate_preconditions({.if_modified_since = "Sun, 06 Nov 1994 08:49:37 GMT"},
//                                   "GET", sys_seconds{784111777s});
//   assert(d.verdict == Verdict::not_modified);
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace wiremap::http::detail {

struct ConditionalFields {
  std::optional<std::string_view> if_match = std::nullopt;
  std::optional<std::string_view> if_unmodified_since = std::nullopt;
  std::optional<std::string_view> if_none_match = std::nullopt;
  std::optional<std::string_view> if_modified_since = std::nullopt;
  std::optional<std::string_view> if_range = std::nullopt;
};

enum class Verdict {
  proceed,              // serve the representation
  not_modified,         // 304, no body
  precondition_failed,  // 412, no body
};

struct Decision {
  Verdict verdict = Verdict::proceed;
  bool honour_range = true;  // false: If-Range did not match, so serve the whole file
  friend bool operator==(const Decision&, const Decision&) = default;
};

// `modified` is the modification time in whole seconds, or nullopt when the resource has none
// worth telling (zero or the Unix epoch); date conditions then do not apply.
[[nodiscard]] Decision evaluate_preconditions(const ConditionalFields& fields,
                                              std::string_view method,
                                              std::optional<std::chrono::sys_seconds> modified);

}  // namespace wiremap::http::detail
