#include "graph/graph.hpp"

#include <string>

namespace wiremap::graph {

namespace {

Element DeviceNode(const inventory::Device& device) {
  return Element{.Data = {.ID = device.Name}};
}

Element CableEdge(const inventory::Cable& cable) {
  // Only the first termination of each side is drawn; a patch to several ports shows as one.
  return Element{.Data = {.ID = "link-" + std::to_string(cable.ID),
                          .Source = cable.ATerminations.front().Object.Device.Name,
                          .Target = cable.BTerminations.front().Object.Device.Name}};
}

Element VMNode(const inventory::VM& vm) {
  return Element{.Data = {.ID = vm.Name}};
}

Element PlacementEdge(const inventory::VM& vm) {
  return Element{
      .Data = {.ID = "vm-" + std::to_string(vm.ID), .Source = vm.Name, .Target = vm.Device.Name},
      .Classes = std::vector<std::string>{"edge", "virtual-edge"}};
}

}  // namespace

std::vector<Element> BuildElements(const std::vector<inventory::Device>& devices,
                                   const std::vector<inventory::Cable>& cables,
                                   const std::vector<inventory::VM>& vms) {
  std::vector<Element> elements;
  elements.reserve(devices.size() + cables.size() + 2 * vms.size());
  for (const auto& device : devices) elements.push_back(DeviceNode(device));
  for (const auto& cable : cables) {
    // A cable with no end recorded on one side has nothing to connect; leave it out rather
    // than fail the whole graph over one half-documented cable.
    if (cable.ATerminations.empty() || cable.BTerminations.empty()) continue;
    elements.push_back(CableEdge(cable));
  }
  for (const auto& vm : vms) {
    elements.push_back(VMNode(vm));
    elements.push_back(PlacementEdge(vm));
  }
  return elements;
}

}  // namespace wiremap::graph
