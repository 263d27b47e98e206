#include "graph/graph.hpp"

#include <string>

namespace wiremap::graph {

namespace {

// The names move from the records into the elements: the route reads each list once and drops
// it afterwards, and a copy per name cost more than encoding them.
Element DeviceNode(inventory::Device& device) {
  return Element{.Data = {.ID = std::move(device.Name)}};
}

Element CableEdge(inventory::Cable& cable) {
  // Only the first termination of each side is drawn; a patch to several ports shows as one.
  return Element{.Data = {.ID = "link-" + std::to_string(cable.ID),
                          .Source = std::move(cable.ATerminations.front().Object.Device.Name),
                          .Target = std::move(cable.BTerminations.front().Object.Device.Name)}};
}

// The VM's name is both the node's ID and the edge's source: the node gets a copy.
Element VMNode(const inventory::VM& vm) {
  return Element{.Data = {.ID = vm.Name}};
}

Element PlacementEdge(inventory::VM& vm) {
  return Element{.Data = {.ID = "vm-" + std::to_string(vm.ID),
                          .Source = std::move(vm.Name),
                          .Target = std::move(vm.Device.Name)},
                 .Classes = std::vector<std::string>{"edge", "virtual-edge"}};
}

}  // namespace

std::vector<Element> BuildElements(std::vector<inventory::Device> devices,
                                   std::vector<inventory::Cable> cables,
                                   std::vector<inventory::VM> vms) {
  std::vector<Element> elements;
  elements.reserve(devices.size() + cables.size() + 2 * vms.size());
  for (auto& device : devices) elements.push_back(DeviceNode(device));
  for (auto& cable : cables) {
    // A cable with no end recorded on one side has nothing to connect; leave it out rather
    // than fail the whole graph over one half-documented cable.
    if (cable.ATerminations.empty() || cable.BTerminations.empty()) continue;
    elements.push_back(CableEdge(cable));
  }
  for (auto& vm : vms) {
    elements.push_back(VMNode(vm));
    elements.push_back(PlacementEdge(vm));
  }
  return elements;
}

}  // namespace wiremap::graph
