/*
 * Turns a request's conditional fields and the file's modification time into a verdict and a flag
 * for Range. The helpers rate a field as holding, failing or not applying, and
 * evaluate_preconditions consults them in a fixed order, returning at the first failure. It passes
 * each field through present() first, so the helpers take an empty one as absent. No state is kept
 * between calls.
 */
#include "http/detail/preconditions.hpp"

#include "http/detail/dates.hpp"

namespace wiremap::http::detail {
namespace {

using std::chrono::sys_seconds;

// The outcome of one condition: it holds, it fails, or it does not apply.
enum class Condition { none, holds, fails };

std::optional<std::string_view> present(std::optional<std::string_view> field) {
  if (field && field->empty()) return std::nullopt;
  return field;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Whether a comma-separated list of entity tags is "*". With no tag of our own, "*" (the
// resource exists) is the only member that can ever match.
bool lists_any_tag(std::string_view list) {
  while (true) {
    const auto comma = list.find(',');
    // The compare is exact after trimming: the list "x, *" matches by its second member, a quoted
    // "*" does not.
    if (trim_ows(list.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) return false;
    list.remove_prefix(comma + 1);
  }
}

bool safe_method(std::string_view method) {
  return method == "GET" || method == "HEAD";
}

Condition if_match(std::optional<std::string_view> field) {
  if (!field) return Condition::none;
  return lists_any_tag(*field) ? Condition::holds : Condition::fails;
}

Condition if_none_match(std::optional<std::string_view> field) {
  if (!field) return Condition::none;
  // The reverse of if_match: this field asks that nothing match, so "*" makes it fail.
  return lists_any_tag(*field) ? Condition::fails : Condition::holds;
}

Condition if_unmodified_since(std::optional<std::string_view> field,
                              std::optional<sys_seconds> modified) {
  if (!field || !modified) return Condition::none;
  const auto date = parse_http_date(*field);
  if (!date) return Condition::none;
  // Equal times hold: for a file modified at second 100, a date of 100 holds and 99 fails.
  return *modified <= *date ? Condition::holds : Condition::fails;
}

Condition if_modified_since(std::optional<std::string_view> field,
                            std::optional<sys_seconds> modified) {
  if (!field || !modified) return Condition::none;
  const auto date = parse_http_date(*field);
  if (!date) return Condition::none;
  // Same comparison, opposite outcome: a file no newer than the date fails the condition, which
  // becomes a 304.
  return *modified <= *date ? Condition::fails : Condition::holds;
}

// An entity tag never matches (we send none); a date matches only when it is exactly ours.
bool if_range_matches(std::string_view field, std::optional<sys_seconds> modified) {
  if (!modified) return false;
  const auto date = parse_http_date(field);
  // Unlike the tests above, a later date is refused too, since a range may only extend a copy of
  // this same version.
  return date && *date == *modified;
}

}  // namespace

Decision evaluate_preconditions(const ConditionalFields& fields, std::string_view method,
                                std::optional<sys_seconds> modified) {
  Condition state = if_match(present(fields.if_match));
  if (state == Condition::none) {
    // Read only when If-Match is absent; an If-Match that holds also hides this date.
    state = if_unmodified_since(present(fields.if_unmodified_since), modified);
  }
  if (state == Condition::fails) return {Verdict::precondition_failed, false};

  const auto none_match = present(fields.if_none_match);
  // Once present, If-None-Match shuts out If-Modified-Since even when it holds.
  if (none_match) {
    if (if_none_match(none_match) == Condition::fails) {
      return {safe_method(method) ? Verdict::not_modified : Verdict::precondition_failed, false};
    }
  } else if (safe_method(method) &&
             if_modified_since(present(fields.if_modified_since), modified) == Condition::fails) {
    return {Verdict::not_modified, false};
  }

  const auto range_condition = present(fields.if_range);
  // Without If-Range the Range field counts unconditionally.
  return {Verdict::proceed, !range_condition || if_range_matches(*range_condition, modified)};
}

}  // namespace wiremap::http::detail
