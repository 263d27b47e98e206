// The graph data: NetBox records turned into one flat list of graph elements (a node per device
// and VM, an edge per cable and per VM placement), written as compact JSON for /api/data.
//
// Nodes and edges refer to each other by name; nothing is merged, removed or verified.
//   BuildElements({{.ID = 1, .Name = "sw1"}}, {}, {})  ->  one element with Data.ID == "sw1"
//   EncodeElements({})                                  == "[]"
#pragma once

#include "base/result.hpp"
#include "http/http.hpp"
#include "inventory/inventory.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace wiremap::graph {

// "data" of an element. Source, Target and Parent are left out of the JSON when empty.
struct ElementData {
  std::string ID{};      // "id"
  std::string Source{};  // "source"
  std::string Target{};  // "target"
  std::string Parent{};  // "parent"

  bool operator==(const ElementData&) const = default;
};

struct Element {
  ElementData Data{};                                 // "data"
  std::optional<std::vector<std::string>> Classes{};  // "classes": null when absent

  bool operator==(const Element&) const = default;
};

// Appends, in this order: one node per device; one edge "link-<ID>" per cable, between the
// devices of the first A and the first B termination (a cable lacking either side is skipped);
// per VM its node and then its edge "vm-<ID>" to its host, with classes "edge", "virtual-edge".
// The lists are taken by value so that their names can move into the elements.
[[nodiscard]] std::vector<Element> BuildElements(std::vector<inventory::Device> devices,
                                                 std::vector<inventory::Cable> cables,
                                                 std::vector<inventory::VM> vms);

// Compact JSON array of the elements, no trailing newline; never fails. Strings escape `"` `\`
// and control characters, `<` `>` `&` and U+2028/U+2029 as \u escapes, and write each byte that
// is not part of valid UTF-8 as \ufffd:
//   EncodeElements({{.Data = {.ID = "a<b"}}}) == R"([{"data":{"id":"a\u003cb"},"classes":null}])"
[[nodiscard]] std::string EncodeElements(const std::vector<Element>& elements);

// Where the data route reads the three lists (all three must be set); ServeAPIData uses
// inventory::Get*.
struct Sources {
  std::function<Result<std::vector<inventory::Device>>()> devices;
  std::function<Result<std::vector<inventory::Cable>>()> cables;
  std::function<Result<std::vector<inventory::VM>>()> vms;
};

// The data route over `sources`: logs "Serving API route", reads devices, cables and VMs one
// after another and answers 200 with the encoded elements (no Content-Type of its own). At the
// first failing source it logs "Failed to get <list>: <text>" and answers 500 with no body.
void ServeAPIDataFrom(const Sources& sources, http::ReplyWriter& reply,
                      const http::Request& request);

// The handler for "/api/data", over the NetBox inventory.
void ServeAPIData(http::ReplyWriter& reply, const http::Request& request);

}  // namespace wiremap::graph
