// Short builders for inventory records in graph tests.
#pragma once

#include "graph/graph.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace wiremap::graph::testing {

inline inventory::Device device(std::string name, std::int64_t id = 1) {
  return inventory::Device{.ID = id, .Name = std::move(name)};
}

// One termination per name; an empty name stands for an end without a device (a circuit).
inline std::vector<inventory::CableTermination> ends(const std::vector<std::string>& names) {
  std::vector<inventory::CableTermination> terminations;
  for (const auto& name : names)
    terminations.push_back(inventory::CableTermination{.Object = {.Device = device(name)}});
  return terminations;
}

inline inventory::Cable cable(std::int64_t id, const std::vector<std::string>& a,
                              const std::vector<std::string>& b) {
  return inventory::Cable{.ID = id, .ATerminations = ends(a), .BTerminations = ends(b)};
}

// An empty host stands for a VM whose "device" was null or absent: a Device of zeros.
inline inventory::VM vm(std::int64_t id, std::string name, std::string host) {
  inventory::VM machine{.ID = id, .Name = std::move(name), .Device = {}};
  if (!host.empty()) machine.Device = device(std::move(host), 40);
  return machine;
}

}  // namespace wiremap::graph::testing

namespace wiremap::graph {
// Readable failure messages for element comparisons.
inline void PrintTo(const Element& e, std::ostream* os) {
  *os << "{id=" << e.Data.ID << " source=" << e.Data.Source << " target=" << e.Data.Target
      << " parent=" << e.Data.Parent << " classes=";
  if (!e.Classes) {
    *os << "null}";
    return;
  }
  *os << "[";
  for (const auto& c : *e.Classes) *os << c << ",";
  *os << "]}";
}
}  // namespace wiremap::graph
