// Decoding NetBox list replies into records, against Boost.JSON's SAX parser with a handler that
// does nothing (the floor any decoder on that parser pays) and against Boost.JSON's document
// parser.
//
// The pages hold 1000 records each, built from real NetBox 4.7 replies (the shared fixtures):
// devices enlarged to about 4 KiB each the way a configured NetBox fills them (a config context,
// primary addresses, tags, custom fields), cables as captured, and VMs from the NetBox-shaped test
// reply. Run the release build:
//   build/release/bench/bench_decode --benchmark_min_time=1
// and, for the decoder's share of the do-nothing parser's throughput on a noisy machine:
//   build/release/bench/bench_decode --benchmark_filter=decoder_vs_null --benchmark_repetitions=5
#include "inventory/detail/decode.hpp"

#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;
using namespace wiremap::inventory;

// Used three times over: page_of builds this many records, writes the number as the page's
// "count", and decoder() fails a run whose decoded page holds any other number.
constexpr int records_per_page = 1000;

// Ends the whole process when the file cannot be opened, so callers get text without checking for
// failure. Binary mode keeps the bytes as they are on disk.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "cannot open " << path << "\n";
    std::exit(1);
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Returns the document by value, so a reference taken into it lasts only as long as the caller
// keeps that value alive. json::parse throws on malformed text, which nothing here catches.
json::value fixture(const std::string& name) {
  return json::parse(read_file(std::string(WIREMAP_SHARED_FIXTURES) + "/netbox-real/" + name));
}

json::value brief_ip(int id, const std::string& address) {
  // Boost.JSON turns a braced list into an object when every element is a pair starting with a
  // string; anything else becomes an array. An entry added here must keep that shape or the whole
  // value changes kind.
  return {{"id", id},
          {"url", "https://demo.netbox.dev/api/ipam/ip-addresses/" + std::to_string(id) + "/"},
          {"display", address},
          {"family", {{"value", 4}, {"label", "IPv4"}}},
          {"address", address},
          {"description", ""}};
}

// What a configured NetBox adds to a device beyond the demo's bare records.
void furnish(json::object& device, int id) {
  device["primary_ip"] = brief_ip(1000 + id, "10.112." + std::to_string(id % 250) + ".1/24");
  device["primary_ip4"] = device["primary_ip"];
  device["oob_ip"] = brief_ip(5000 + id, "10.250." + std::to_string(id % 250) + ".1/24");
  json::array tags;
  for (const char* tag : {"core", "monitored", "pci-scope"}) {
    tags.push_back({{"id", 7},
                    {"url", "https://demo.netbox.dev/api/extras/tags/7/"},
                    {"display", tag},
                    {"name", tag},
                    {"slug", tag},
                    {"color", "9e9e9e"}});
  }
  device["tags"] = std::move(tags);
  device["custom_fields"] = {{"asset_owner", "netops"},
                             {"support_contract", "SC-" + std::to_string(40000 + id)},
                             {"warranty_end", "2027-12-31"},
                             {"rack_units", 1}};
  // Parsed again for each device, which costs setup time only. The line breaks and indentation of
  // this literal do not reach the page, because page_of serializes without whitespace.
  device["config_context"] = json::parse(R"({
    "ntp": {"servers": ["10.0.0.1", "10.0.0.2", "time.example.net"], "prefer": "10.0.0.1"},
    "dns": {"servers": ["10.0.0.53", "10.0.1.53"], "search": ["example.net", "corp.example.net"]},
    "syslog": {"servers": [{"host": "10.0.0.20", "port": 514, "proto": "udp"},
                           {"host": "10.0.0.21", "port": 6514, "proto": "tls"}]},
    "snmp": {"community": "monitor", "location": "DM-Buffalo comms closet", "contact": "noc",
             "traps": ["linkDown", "linkUp", "coldStart", "authenticationFailure"]},
    "aaa": {"tacacs": ["10.0.0.30", "10.0.0.31"], "timeout": 5, "fallback": "local"},
    "banner": "Authorised access only. Activity on this device is logged and monitored.",
    "vlans": [{"id": 10, "name": "users"}, {"id": 20, "name": "voice"},
              {"id": 30, "name": "printers"}, {"id": 99, "name": "management"}]
  })");
}

// A page of `records_per_page` records cycled from `samples`, each with its own id and name.
std::string page_of(const json::array& samples, bool furnish_devices) {
  // `samples` must hold at least one record, since the index below is a remainder by its size.
  // With 3 samples, records 0, 1, 2, 3 come from samples 0, 1, 2, 0.
  json::array results;
  for (int i = 0; i < records_per_page; ++i) {
    // A copy, because the record is changed below and the same sample is used again on a later
    // round.
    json::object record = samples[static_cast<std::size_t>(i) % samples.size()].as_object();
    record["id"] = i + 1;
    // contains() comes first because operator[] on a missing key would insert it with a null
    // value. Records with no name, or a null one, stay that way; a record named "sw" at i = 3
    // becomes "sw-3".
    if (record.contains("name") && !record["name"].is_null()) {
      record["name"] = std::string(record["name"].as_string()) + "-" + std::to_string(i);
    }
    if (furnish_devices) furnish(record, i);
    results.push_back(std::move(record));
  }
  // A null "next" makes this a complete listing of one page.
  json::object page{{"count", records_per_page}, {"next", nullptr}, {"previous", nullptr}};
  page["results"] = std::move(results);
  return json::serialize(page);
}

const std::string& devices_page() {
  // Built on the first call and kept until the process ends, so the benchmarks for this page share
  // one body and the returned reference stays valid. The temporary fixture lives until page_of has
  // returned, which is long enough for the array reference passed to it.
  static const std::string page =
      page_of(fixture("dm-buffalo_devices.json").at("results").as_array(), true);
  return page;
}

const std::string& cables_page() {
  static const std::string page = [] {
    json::array samples = fixture("dm-buffalo_cables.json").at("results").as_array();
    // Held in a named variable because the loop below walks a reference into it; a temporary in
    // the loop header could be destroyed before the first step.
    const json::value more = fixture("ncsu-065_cables.json");
    for (const auto& cable : more.at("results").as_array()) samples.push_back(cable);
    return page_of(samples, false);
  }();
  return page;
}

const std::string& vms_page() {
  static const std::string page = [] {
    // Found relative to this source file's path as the compiler was given it, so the source tree
    // must still be there when the benchmark runs.
    const auto data = std::filesystem::path(__FILE__).parent_path() / "../tests/inventory/data";
    return page_of(json::parse(read_file(data / "vms.json")).at("results").as_array(), false);
  }();
  return page;
}

// The set of members json::basic_parser calls on its handler. Each callback returns true to go on;
// false would stop the parse. The limits are the largest std::size_t, so no array, object, string
// or key is refused for its length.
struct NullHandler {
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  using ec = boost::system::error_code;
  bool on_document_begin(ec&) { return true; }
  bool on_document_end(ec&) { return true; }
  bool on_array_begin(ec&) { return true; }
  bool on_array_end(std::size_t, ec&) { return true; }
  bool on_object_begin(ec&) { return true; }
  bool on_object_end(std::size_t, ec&) { return true; }
  bool on_string_part(json::string_view, std::size_t, ec&) { return true; }
  bool on_string(json::string_view, std::size_t, ec&) { return true; }
  bool on_key_part(json::string_view, std::size_t, ec&) { return true; }
  bool on_key(json::string_view, std::size_t, ec&) { return true; }
  bool on_number_part(json::string_view, ec&) { return true; }
  bool on_int64(std::int64_t, json::string_view, ec&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, ec&) { return true; }
  bool on_double(double, json::string_view, ec&) { return true; }
  bool on_bool(bool, ec&) { return true; }
  bool on_null(ec&) { return true; }
  bool on_comment_part(json::string_view, ec&) { return true; }
  bool on_comment(json::string_view, ec&) { return true; }
};

// The options the decoder parses with, so that the floor is measured on equal terms.
json::parse_options decoder_options() {
  // Depth and UTF-8 handling both change what the parser does per byte or per level, so a change
  // to the decoder's options has to be repeated here for the comparison to hold.
  json::parse_options options;
  options.max_depth = max_json_depth;
  options.allow_invalid_utf8 = true;
  return options;
}

void null_handler(benchmark::State& state, const std::string& (*page)()) {
  // Fetched before the loop, so building the page is not timed.
  const std::string& body = page();
  for (auto _ : state) {
    json::basic_parser<NullHandler> parser(decoder_options());
    boost::system::error_code ec;
    // The false says that no more input follows, so a document cut short is reported as an error
    // instead of leaving the parser waiting.
    parser.write_some(false, body.data(), body.size(), ec);
    if (ec || !parser.done()) state.SkipWithError("the page does not parse");
    benchmark::DoNotOptimize(parser);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["page_KiB"] = static_cast<double>(body.size()) / 1024;
}

void document_parser(benchmark::State& state, const std::string& (*page)()) {
  const std::string& body = page();
  for (auto _ : state) {
    // Uses the library's default options, not decoder_options(), so this figure includes checking
    // strings for valid UTF-8. The value is destroyed at the end of each iteration, inside the
    // timing.
    auto value = json::parse(body);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

template <class Decode>
void decoder(benchmark::State& state, const std::string& (*page)(), Decode decode) {
  const std::string& body = page();
  for (auto _ : state) {
    auto records = decode(body);
    // The record count is checked too, so a decoder that dropped records could not pass for a fast
    // one. The test for failure must come first, as it guards the access to the results.
    if (!records || records->results.size() != records_per_page) {
      state.SkipWithError("the page does not decode");
    }
    benchmark::DoNotOptimize(records);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}

// The decoder's throughput as a share of the do-nothing parser's, measured in pairs: each
// iteration times one parse of each back to back, taking turns at going first, so that a noisy
// neighbour slows both alike. The counter is the median of the pairs' ratios, which a burst of
// interference on a few pairs does not move.
template <class Decode>
void decoder_vs_null(benchmark::State& state, const std::string& (*page)(), Decode decode) {
  using clock = std::chrono::steady_clock;
  const std::string& body = page();
  auto time_null = [&body] {
    const auto start = clock::now();
    json::basic_parser<NullHandler> parser(decoder_options());
    boost::system::error_code ec;
    parser.write_some(false, body.data(), body.size(), ec);
    benchmark::DoNotOptimize(parser);
    // A failed parse is reported as the largest duration, a value no real timing reaches. The
    // clock is read before the parser is destroyed.
    return ec ? clock::duration::max() : clock::now() - start;
  };
  auto time_decoder = [&body, &decode] {
    const auto start = clock::now();
    {
      auto records = decode(body);  // freed inside the timing, as every decoded page is
      if (!records) return clock::duration::max();
      benchmark::DoNotOptimize(records);
    }
    return clock::now() - start;
  };
  std::vector<double> shares;
  clock::duration null_total{}, decoder_total{};
  bool null_first = true;
  for (auto _ : state) {
    clock::duration null_time, decoder_time;
    if (null_first) {
      null_time = time_null();
      decoder_time = time_decoder();
    } else {
      decoder_time = time_decoder();
      null_time = time_null();
    }
    null_first = !null_first;
    // Tested before the sums, since adding the failure value would overflow the totals and spoil
    // the ratio.
    if (null_time == clock::duration::max() || decoder_time == clock::duration::max()) {
      state.SkipWithError("the page does not decode");
      break;
    }
    null_total += null_time;
    decoder_total += decoder_time;
    // Null time over decoder time: 2 ms against 4 ms gives 0.5, and a faster decoder moves the
    // share towards 1.
    shares.push_back(std::chrono::duration<double>(null_time) /
                     std::chrono::duration<double>(decoder_time));
  }
  // Without a finished pair there is no median to read and the averages would divide by zero.
  if (shares.empty()) return;
  // Places only the middle element and leaves the rest partly ordered, which is enough here
  // because later code needs just the size. With an even count the upper middle is taken: 0.4,
  // 0.5, 0.6, 0.7 gives 0.6.
  std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
  state.counters["share_of_null"] = shares[shares.size() / 2];
  // These are means over all pairs, so a burst of interference does move them, and their quotient
  // need not equal share_of_null.
  const auto per_page_us = [&shares](clock::duration total) {
    return std::chrono::duration<double, std::micro>(total).count() / double(shares.size());
  };
  state.counters["null_us"] = per_page_us(null_total);
  state.counters["decoder_us"] = per_page_us(decoder_total);
}

// Reduces the call to a function of the body alone, the form the `decode` parameter of both
// templates is called in.
wiremap::Result<Page<Device>> devices(std::string_view body) {
  return decode_devices(body);
}
wiremap::Result<Page<Cable>> cables(std::string_view body) {
  return decode_cables(body);
}
wiremap::Result<Page<VM>> vms(std::string_view body) {
  return decode_vms(body);
}

// The second argument only labels the case, giving names such as "decoder/devices" for
// --benchmark_filter. The filter is a regular expression, so "decoder" alone also selects the
// decoder_vs_null cases.
BENCHMARK_CAPTURE(null_handler, devices, devices_page);
BENCHMARK_CAPTURE(decoder, devices, devices_page, devices);
BENCHMARK_CAPTURE(document_parser, devices, devices_page);
BENCHMARK_CAPTURE(null_handler, cables, cables_page);
BENCHMARK_CAPTURE(decoder, cables, cables_page, cables);
BENCHMARK_CAPTURE(document_parser, cables, cables_page);
BENCHMARK_CAPTURE(null_handler, vms, vms_page);
BENCHMARK_CAPTURE(decoder, vms, vms_page, vms);
BENCHMARK_CAPTURE(document_parser, vms, vms_page);
BENCHMARK_CAPTURE(decoder_vs_null, devices, devices_page, devices);
BENCHMARK_CAPTURE(decoder_vs_null, cables, cables_page, cables);
BENCHMARK_CAPTURE(decoder_vs_null, vms, vms_page, vms);

}  // namespace

BENCHMARK_MAIN();
