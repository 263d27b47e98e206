// The data route's pure work on a large inventory: assembling elements from records and
// encoding them as JSON. Target: 100,000 elements encoded well under 20 ms.
//
//   cmake --preset release -B build/release && cmake --build build/release --target bench_encode
//   build/release/bench/bench_encode
#include "graph/graph.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace wiremap;

struct Inventory {
  std::vector<inventory::Device> devices;
  std::vector<inventory::Cable> cables;
  std::vector<inventory::VM> vms;
};

inventory::CableTermination end_at(const std::string& device) {
  return {.Object = {.Device = {.ID = 1, .Name = device}}};
}

// NetBox-like names ("dmi01-buffalo-sw01"), a few with non-ASCII and HTML-special characters
// so the slow paths of the escaper are taken now and then. Each kind gets a quarter of the
// elements: devices, cables, and VMs (which give two elements each).
Inventory make_inventory(std::int64_t elements) {
  Inventory inv;
  const std::int64_t quarter = elements / 4;
  auto device_name = [](std::int64_t i) {
    std::string name = "dmi" + std::to_string(i / 100) + "-buffalo-sw" + std::to_string(i % 100);
    if (i % 50 == 0) name += "-Zürich";
    if (i % 97 == 0) name += " <core & edge>";
    return name;
  };
  for (std::int64_t i = 0; i < quarter; ++i)
    inv.devices.push_back({.ID = i, .Name = device_name(i)});
  for (std::int64_t i = 0; i < quarter; ++i)
    inv.cables.push_back({.ID = 10'000 + i,
                          .ATerminations = {end_at(device_name(i))},
                          .BTerminations = {end_at(device_name((i * 7) % quarter))}});
  for (std::int64_t i = 0; i < quarter; ++i)
    inv.vms.push_back({.ID = i,
                       .Name = "vm-web-" + std::to_string(i) + ".example.net",
                       .Device = {.ID = i, .Name = device_name(i % 1000)}});
  return inv;
}

// From lists the caller hands over, as the route does; making them is not timed.
void BM_BuildElements(benchmark::State& state) {
  const Inventory inv = make_inventory(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Inventory lists = inv;
    state.ResumeTiming();
    auto elements = graph::BuildElements(std::move(lists.devices), std::move(lists.cables),
                                         std::move(lists.vms));
    benchmark::DoNotOptimize(elements.data());
    state.PauseTiming();
    elements = {};
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_EncodeElements(benchmark::State& state) {
  const Inventory inv = make_inventory(state.range(0));
  const auto elements = graph::BuildElements(inv.devices, inv.cables, inv.vms);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string body = graph::EncodeElements(elements);
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["body_bytes"] = static_cast<double>(bytes);
}

}  // namespace

BENCHMARK(BM_BuildElements)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeElements)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
