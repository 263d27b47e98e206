#include "inventory/inventory.hpp"

#include "inventory/detail/client.hpp"
#include "inventory/detail/decode.hpp"
#include "inventory/detail/fetch.hpp"
#include "inventory/detail/settings.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace wiremap::inventory {
namespace {

// Installed once by main before serving, only read afterwards.
Settings installed;

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

Result<Settings> settings_from_environment() {
  return detail::check_settings(variable("NETBOX_URL"), variable("NETBOX_TOKEN"));
}

void use_settings(Settings settings) {
  installed = std::move(settings);
}

Result<std::vector<Device>> GetDevices() {
  return detail::fetch_list<Device>(detail::shared_client(), installed, "/api/dcim/devices",
                                    [](std::string_view body) { return decode_devices(body); });
}

Result<std::vector<Cable>> GetCables() {
  return detail::fetch_list<Cable>(detail::shared_client(), installed, "/api/dcim/cables",
                                   [](std::string_view body) { return decode_cables(body); });
}

Result<std::vector<VM>> GetVMs() {
  return detail::fetch_list<VM>(detail::shared_client(), installed,
                                "/api/virtualization/virtual-machines",
                                [](std::string_view body) { return decode_vms(body); });
}

}  // namespace wiremap::inventory
