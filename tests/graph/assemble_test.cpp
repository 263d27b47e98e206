/*
 * Feeds device, cable and VM records to BuildElements and compares the whole resulting vector with
 * a hand-written one, so position and duplicates count as well as content. The builders from
 * records.hpp make the input, while the helpers here spell out the expected elements. Each row of
 * the table is independent of the others.
 */
#include "graph/graph.hpp"

#include "records.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace wiremap::graph {
namespace {

using namespace graph::testing;

// Sets the ID alone; source, target, parent and classes stay as a default Element has them.
Element node(std::string id) {
  return Element{.Data = {.ID = std::move(id)}};
}

// Leaves Classes unset, which is what tells a cable's edge from a placement edge.
Element link(std::string id, std::string source, std::string target) {
  return Element{
      .Data = {.ID = std::move(id), .Source = std::move(source), .Target = std::move(target)}};
}

// Adds the two classes to a plain link, whatever the ends are: an empty target still gets them.
// Their order in the vector is part of the expectation.
Element placement(std::string id, std::string source, std::string target) {
  Element edge = link(std::move(id), std::move(source), std::move(target));
  edge.Classes = std::vector<std::string>{"edge", "virtual-edge"};
  return edge;
}

// One row: the three record lists in BuildElements' argument order, then the elements they must
// give. The why text is put into the failure message through SCOPED_TRACE.
struct AssemblyCase {
  const char* why;
  std::vector<inventory::Device> devices;
  std::vector<inventory::Cable> cables;
  std::vector<inventory::VM> vms;
  std::vector<Element> expected;
};

TEST(BuildElements, FollowsTheRecordsInOrder) {
  // The smallest 64-bit value has no positive counterpart, so formatting it by negating first
  // would overflow. In "link--9223372036854775808" the first dash is the separator and the second
  // is the minus sign.
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const AssemblyCase cases[] = {
      {"nothing in the inventory", {}, {}, {}, {}},
      {"devices, then cables, then each VM's node beside its placement edge",
       {device("sw1"), device("rt1")},
       {cable(7, {"sw1"}, {"rt1"})},
       {vm(3, "web", "hv1"), vm(12, "db", "hv2")},
       {node("sw1"), node("rt1"), link("link-7", "sw1", "rt1"), node("web"),
        placement("vm-3", "web", "hv1"), node("db"), placement("vm-12", "db", "hv2")}},
      {"a device without a name is still a node, with an empty id",
       {device("")},
       {},
       {},
       {node("")}},
      {"duplicate names are kept, not merged",
       {device("sw1", 1), device("sw1", 2)},
       {cable(1, {"sw1"}, {"sw1"}), cable(1, {"sw1"}, {"sw1"})},
       {},
       {node("sw1"), node("sw1"), link("link-1", "sw1", "sw1"), link("link-1", "sw1", "sw1")}},
      {"an edge may name an end for which there is no node",
       {},
       {cable(9, {"ghost"}, {"rt1"})},
       {},
       {link("link-9", "ghost", "rt1")}},
      {"only the first termination of each side counts",
       {},
       {cable(8, {"sw1", "sw2", "sw3"}, {"rt1", "rt2"})},
       {},
       {link("link-8", "sw1", "rt1")}},
      {"an end without a device (a circuit) leaves that side empty",
       {},
       {cable(4, {""}, {"rt1"}), cable(5, {"sw1"}, {""})},
       {},
       {link("link-4", "", "rt1"), link("link-5", "sw1", "")}},
      {"a cable with no termination on one side is skipped",
       {},
       {cable(1, {}, {"rt1"}), cable(2, {"sw1"}, {}), cable(3, {}, {}), cable(6, {"a"}, {"b"})},
       {},
       {link("link-6", "a", "b")}},
      {"identifiers are plain decimal, negative ones with a minus sign",
       {},
       {cable(-5, {"a"}, {"b"}), cable(0, {"a"}, {"b"}), cable(min, {"a"}, {"b"})},
       {vm(-1, "v", "h")},
       {link("link--5", "a", "b"), link("link-0", "a", "b"),
        link("link--9223372036854775808", "a", "b"), node("v"), placement("vm--1", "v", "h")}},
      {"a VM without a host gives an edge without a target, still classed",
       {},
       {},
       {vm(2, "orphan", "")},
       {node("orphan"), placement("vm-2", "orphan", "")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(BuildElements(c.devices, c.cables, c.vms), c.expected);
  }
}

}  // namespace
}  // namespace wiremap::graph
