// Conditional request fields in any combination: the decision only ever comes from a field
// that is there, 304 only answers GET and HEAD, and an empty field counts as absent.
#include "http/detail/preconditions.hpp"
#include "check.hpp"

#include <array>
#include <chrono>

namespace {

using namespace wiremap::http::detail;
using std::chrono::sys_seconds;

// The input's lines fill the fields in order; a line "-" leaves its field absent.
std::optional<std::string_view> field(wiremap::fuzz::FuzzInput& in) {
  const std::string_view line = in.take_until('\n');
  if (line == "-") return std::nullopt;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wiremap::fuzz::FuzzInput in(data, size);
  constexpr std::array<std::string_view, 4> kMethods = {"GET", "HEAD", "POST", "PUT"};
  const std::string_view method = kMethods[in.take<std::uint8_t>() % kMethods.size()];
  const auto raw_time = in.take<std::uint32_t>();
  // Near the dates the corpus writes (1994 to 2030) or none.
  const std::optional<sys_seconds> modified =
      raw_time == 0 ? std::nullopt
                    : std::optional<sys_seconds>(sys_seconds{std::chrono::seconds{raw_time}} +
                                                 std::chrono::seconds{700'000'000});
  ConditionalFields fields;
  fields.if_match = field(in);
  fields.if_unmodified_since = field(in);
  fields.if_none_match = field(in);
  fields.if_modified_since = field(in);
  fields.if_range = field(in);

  const Decision decision = evaluate_preconditions(fields, method, modified);
  FUZZ_CHECK(evaluate_preconditions(fields, method, modified) == decision);
  if (decision.verdict == Verdict::not_modified) {
    FUZZ_CHECK(method == "GET" || method == "HEAD");
    FUZZ_CHECK(fields.if_none_match || fields.if_modified_since);
  }
  if (decision.verdict == Verdict::precondition_failed) {
    FUZZ_CHECK(fields.if_match || fields.if_unmodified_since || fields.if_none_match);
  }
  if (decision.verdict == Verdict::proceed && !decision.honour_range) {
    FUZZ_CHECK(fields.if_range.has_value());
  }

  // An empty field is the same as no field, each of the four that are not If-Range.
  for (auto member : {&ConditionalFields::if_match, &ConditionalFields::if_unmodified_since,
                      &ConditionalFields::if_none_match, &ConditionalFields::if_modified_since}) {
    if (!(fields.*member) || !(fields.*member)->empty()) continue;
    ConditionalFields without = fields;
    without.*member = std::nullopt;
    FUZZ_CHECK(evaluate_preconditions(without, method, modified) == decision);
  }
  return 0;
}
