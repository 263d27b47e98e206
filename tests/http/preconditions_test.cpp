/*
 * Drives evaluate_preconditions with conditional fields, a method and a modification time, and
 * checks the Decision that comes back. Most cases are rows of one table, which a loop feeds to the
 * function while comparing the verdict and the range flag separately. The rows share one
 * modification time and the dates a second either side of it. A second test varies how one moment
 * is spelled. The inputs are plain values, so no server or file is needed.
 */
#include "http/detail/preconditions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wiremap::http::detail {
namespace {

using namespace std::chrono_literals;

// The file's modification time in every case: Sun, 06 Nov 1994 08:49:37 GMT.
constexpr std::chrono::sys_seconds kModified{784111777s};
// HTTP dates carry whole seconds, so the two neighbours below are the closest dates on each side
// of kModified. A comparison that mixes up "before" and "not after" shows at kAtModified.
constexpr const char* kAtModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kBefore = "Sun, 06 Nov 1994 08:49:36 GMT";
constexpr const char* kAfter = "Sun, 06 Nov 1994 08:49:38 GMT";

// The second member is honour_range. kProceed and kWholeFile share a verdict and differ in that
// flag alone: an If-Range that does not hold makes the reply ignore the requested range, but does
// not fail the request.
constexpr Decision kProceed{Verdict::proceed, true};
constexpr Decision kWholeFile{Verdict::proceed, false};
constexpr Decision kNotModified{Verdict::not_modified, false};
constexpr Decision kFailed{Verdict::precondition_failed, false};

struct Case {
  const char* why;
  ConditionalFields fields;
  const char* method;
  Decision expected;
  // Comes last so that a row can leave it out and get kModified; a trailing std::nullopt stands
  // for a file whose time is unknown.
  std::optional<std::chrono::sys_seconds> modified = kModified;
};

TEST(EvaluatePreconditions, DecidesInTheOrderOfRfc9110) {
  // Rows that combine fields pin the order of the checks. kBefore in If-Unmodified-Since gives 412
  // alone, yet beside If-Match * the date is not consulted and the request proceeds. Designated
  // initializers must follow the order in which ConditionalFields declares its members.
  const Case cases[] = {
      {"no conditions", {}, "GET", kProceed},

      {"If-Match * holds for an existing file", {.if_match = "*"}, "GET", kProceed},
      {"If-Match * inside a list", {.if_match = "\"a\", *"}, "PUT", kProceed},
      {"If-Match with a tag fails: we have no tag", {.if_match = "\"abc\""}, "GET", kFailed},
      {"If-Match fails for any method", {.if_match = "W/\"abc\""}, "POST", kFailed},
      {"an empty If-Match is absent", {.if_match = ""}, "GET", kProceed},
      {"If-Match wins over If-Unmodified-Since",
       {.if_match = "*", .if_unmodified_since = kBefore},
       "GET",
       kProceed},

      {"unmodified since a later date", {.if_unmodified_since = kAfter}, "GET", kProceed},
      {"unmodified since the same second", {.if_unmodified_since = kAtModified}, "GET", kProceed},
      {"modified after the date: 412", {.if_unmodified_since = kBefore}, "DELETE", kFailed},
      {"an unreadable If-Unmodified-Since is ignored",
       {.if_unmodified_since = "yesterday"},
       "GET",
       kProceed},
      {"no modification time: If-Unmodified-Since does not apply",
       {.if_unmodified_since = kBefore},
       "GET",
       kProceed,
       std::nullopt},

      {"If-None-Match * on GET: 304", {.if_none_match = "*"}, "GET", kNotModified},
      {"If-None-Match * on HEAD: 304", {.if_none_match = "*"}, "HEAD", kNotModified},
      {"If-None-Match * on POST: 412", {.if_none_match = "*"}, "POST", kFailed},
      {"If-None-Match with tags never matches ours",
       {.if_none_match = "\"a\", W/\"b\""},
       "GET",
       kProceed},
      {"If-None-Match present: If-Modified-Since is ignored",
       {.if_none_match = "\"a\"", .if_modified_since = kAfter},
       "GET",
       kProceed},
      {"412 from If-Unmodified-Since comes before 304",
       {.if_unmodified_since = kBefore, .if_none_match = "*"},
       "GET",
       kFailed},

      {"not modified since the same second",
       {.if_modified_since = kAtModified},
       "GET",
       kNotModified},
      {"not modified since a later date", {.if_modified_since = kAfter}, "HEAD", kNotModified},
      {"modified since an earlier date", {.if_modified_since = kBefore}, "GET", kProceed},
      {"If-Modified-Since only counts for GET and HEAD",
       {.if_modified_since = kAfter},
       "POST",
       kProceed},
      {"an unreadable If-Modified-Since is ignored",
       {.if_modified_since = "Sun, 06 Nov 1994"},
       "GET",
       kProceed},
      {"no modification time: If-Modified-Since does not apply",
       {.if_modified_since = kAfter},
       "GET",
       kProceed,
       std::nullopt},

      {"If-Range with our date keeps the range", {.if_range = kAtModified}, "GET", kProceed},
      {"If-Range with another date drops it", {.if_range = kAfter}, "GET", kWholeFile},
      {"If-Range with a tag drops it: we send none", {.if_range = "\"abc\""}, "GET", kWholeFile},
      {"If-Range without a modification time drops it",
       {.if_range = kAtModified},
       "GET",
       kWholeFile,
       std::nullopt},
      {"If-Range garbage drops it", {.if_range = "soon"}, "GET", kWholeFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const Decision got = evaluate_preconditions(c.fields, c.method, c.modified);
    EXPECT_EQ(got.verdict, c.expected.verdict);
    EXPECT_EQ(got.honour_range, c.expected.honour_range);
  }
}

// An unreadable date would be ignored and give proceed, so not_modified shows that each spelling
// was read as a moment no earlier than kModified.
TEST(EvaluatePreconditions, ReadsEveryHttpDateForm) {
  for (const char* date : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                           "Sun Nov  6 08:49:37 1994"}) {
    SCOPED_TRACE(date);
    EXPECT_EQ(evaluate_preconditions({.if_modified_since = date}, "GET", kModified).verdict,
              Verdict::not_modified);
  }
}

}  // namespace
}  // namespace wiremap::http::detail
