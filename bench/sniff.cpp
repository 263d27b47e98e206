// The per-reply costs of labelling and dating a body: sniffing an unlabelled body, writing the
// Date header, reading a conditional request's date, and looking up a file's type.
#include "http/detail/sniff.hpp"
#include "http/detail/dates.hpp"
#include "http/detail/mime_table.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace wiremap::http;

// What the data route sends: JSON, which no signature matches, so all 512 bytes are scanned.
std::string graph_json() {
  // The loop stops at 4096 bytes or just beyond, well past the 512 that are scanned. Each element
  // ends in a comma, and the last comma is overwritten with the closing bracket, which keeps the
  // text valid JSON.
  std::string body = "[";
  for (int i = 0; body.size() < 4096; ++i) {
    body += R"({"data":{"id":"sw)" + std::to_string(i) + R"("},"classes":null},)";
  }
  body.back() = ']';
  return body;
}

void BM_SniffJson(benchmark::State& state) {
  const std::string body = graph_json();
  for (auto _ : state) benchmark::DoNotOptimize(sniff_content_type(body));
}
BENCHMARK(BM_SniffJson);

void BM_SniffHtml(benchmark::State& state) {
  // Opens with the doctype, so unlike the JSON case there is a signature to find at the very
  // start.
  const std::string body = "<!DOCTYPE html>\n<html><head><title>wiremap</title></head></html>";
  for (auto _ : state) benchmark::DoNotOptimize(sniff_content_type(body));
}
BENCHMARK(BM_SniffHtml);

void BM_SniffPng(benchmark::State& state) {
  // The 8 signature bytes followed by 600 zeros make 608, so the body is longer than the 512-byte
  // window.
  const std::string body = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(600, '\0');
  for (auto _ : state) benchmark::DoNotOptimize(sniff_content_type(body));
}
BENCHMARK(BM_SniffPng);

void BM_FormatHttpDate(benchmark::State& state) {
  auto t = std::chrono::system_clock::now();
  for (auto _ : state) {
    benchmark::DoNotOptimize(format_http_date(t));
    // Moves on a second each time, so no two iterations format the same date.
    t += std::chrono::seconds(1);
  }
}
BENCHMARK(BM_FormatHttpDate);

void BM_ParseHttpDate(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"));
}
BENCHMARK(BM_ParseHttpDate);

void BM_FindContentType(benchmark::State& state) {
  benchmark::DoNotOptimize(find_content_type(".js"));  // the one-time load stays out
  for (auto _ : state) benchmark::DoNotOptimize(find_content_type(".js"));
}
BENCHMARK(BM_FindContentType);

void BM_FindContentTypeUpperCase(benchmark::State& state) {
  // Warms up with the lower-case spelling, so the difference from the benchmark above is the cost
  // of the upper-case lookup alone.
  benchmark::DoNotOptimize(find_content_type(".js"));
  for (auto _ : state) benchmark::DoNotOptimize(find_content_type(".JS"));
}
BENCHMARK(BM_FindContentTypeUpperCase);

void BM_ContentTypeByExtension(benchmark::State& state) {
  benchmark::DoNotOptimize(content_type_by_extension(".js"));
  for (auto _ : state) benchmark::DoNotOptimize(content_type_by_extension(".js"));
}
BENCHMARK(BM_ContentTypeByExtension);

void BM_LoadSystemMimeTable(benchmark::State& state) {
  // Gathered once outside the loop; each iteration then builds a table from the same sources and
  // discards it, which is the cost the lookups above keep out of their timing.
  const MimeSources sources = system_mime_sources();
  for (auto _ : state) benchmark::DoNotOptimize(load_mime_table(sources));
}
BENCHMARK(BM_LoadSystemMimeTable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
