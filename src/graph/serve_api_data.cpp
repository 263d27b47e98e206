// Kept apart from the route logic so that tests linking only the latter need no NetBox client.
#include "graph/graph.hpp"

namespace wiremap::graph {

void ServeAPIData(http::ReplyWriter& reply, const http::Request& request) {
  static const Sources kInventory{
      .devices = inventory::GetDevices,
      .cables = inventory::GetCables,
      .vms = inventory::GetVMs,
  };
  ServeAPIDataFrom(kInventory, reply, request);
}

}  // namespace wiremap::graph
