// Range headers against files of any size: every range served lies inside the file, the
// answer does not depend on the case of "bytes=", and a multipart plan counts its own bytes.
#include "http/detail/range.hpp"
#include "check.hpp"

#include <string>
#include <variant>

namespace {

using namespace wiremap::http::detail;

std::string upper_unit(std::string_view header) {
  std::string copy(header);
  for (std::size_t i = 0; i < copy.size() && i < 5; ++i) {
    if (copy[i] >= 'a' && copy[i] <= 'z') copy[i] = static_cast<char>(copy[i] - 32);
  }
  return copy;
}

void check_plan(const std::vector<ByteRange>& list, std::uint64_t size) {
  const MultipartBody plan = plan_multipart(list, size, "text/css; charset=utf-8", "b0undary");
  FUZZ_CHECK(plan.parts.size() == list.size());
  std::uint64_t counted = plan.tail.size();
  for (std::size_t i = 0; i < list.size(); ++i) {
    FUZZ_CHECK(plan.parts[i].range == list[i]);
    FUZZ_CHECK(plan.parts[i].head.find(content_range(list[i], size)) != std::string::npos);
    counted += plan.parts[i].head.size() + list[i].length;
  }
  FUZZ_CHECK(plan.length == counted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wiremap::fuzz::FuzzInput in(data, size);
  // Mostly small files, where ranges overlap the end, now and then any size a file can have
  // (off_t: below 2^63).
  const auto raw_size = in.take<std::uint64_t>();
  const std::uint64_t file_size = (raw_size & 0xff) == 0xff ? raw_size >> 1 : raw_size % 4096;
  const std::string_view header = in.rest();

  const RangeAnswer answer = parse_range(header, file_size);
  FUZZ_CHECK(parse_range(upper_unit(header), file_size).index() == answer.index());
  if (file_size == 0) FUZZ_CHECK(std::holds_alternative<WholeFile>(answer));

  const auto* ranges = std::get_if<Ranges>(&answer);
  if (!ranges) return 0;
  FUZZ_CHECK(!ranges->list.empty() && ranges->list.size() <= max_ranges);
  std::uint64_t total = 0;
  for (const ByteRange& r : ranges->list) {
    FUZZ_CHECK(r.length > 0);
    FUZZ_CHECK(r.first < file_size);
    FUZZ_CHECK(r.length <= file_size - r.first);
    total += r.length;
    FUZZ_CHECK(total <= file_size);
    FUZZ_CHECK(content_range(r, file_size) == "bytes " + std::to_string(r.first) + "-" +
                                                  std::to_string(r.first + r.length - 1) + "/" +
                                                  std::to_string(file_size));
  }
  FUZZ_CHECK(std::get<Ranges>(parse_range(upper_unit(header), file_size)).list == ranges->list);
  check_plan(ranges->list, file_size);
  return 0;
}
