// The inventory client: NetBox's device, cable and virtual-machine lists, read over HTTPS with
// the process's settings and decoded into records.
//
// Each Get* sends the list request with the token, follows NetBox's "next" links until the
// list is complete, and returns every record in order, or an error whose text names what failed
// (it never contains the token):
//   auto devices = GetDevices();
//   assert(devices || devices.error().text.starts_with("GET https://"));
#pragma once

#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace wiremap::inventory {

// A field whose key is absent or null keeps its zero value.
struct Device {
  std::int64_t ID = 0;
  std::string Name;  // "name"
};

// The object at one end of a cable ("object"); a circuit termination has no device.
struct Object {
  inventory::Device Device;  // "device"
};

// One end of a cable (an entry of "a_terminations" or "b_terminations").
struct CableTermination {
  inventory::Object Object;  // "object"
};

struct Cable {
  std::int64_t ID = 0;
  std::vector<CableTermination> ATerminations;  // "a_terminations"
  std::vector<CableTermination> BTerminations;  // "b_terminations"
};

struct VM {
  std::int64_t ID = 0;
  std::string Name;          // "name"
  inventory::Device Device;  // "device": the host the VM is placed on
};

// The two settings; read once at start, only read afterwards.
struct Settings {
  std::string base_url;  // "https://netbox.example.com" or with a path prefix; no trailing slash
  std::string token;
};

// Reads NETBOX_URL and NETBOX_TOKEN. The error text names the variable and what is wrong, and
// never holds the token's value.
[[nodiscard]] Result<Settings> settings_from_environment();

// Installs the settings every Get* uses. Called once by main before serving.
void use_settings(Settings settings);

[[nodiscard]] Result<std::vector<Device>> GetDevices();  // /api/dcim/devices
[[nodiscard]] Result<std::vector<Cable>> GetCables();    // /api/dcim/cables
[[nodiscard]] Result<std::vector<VM>> GetVMs();          // /api/virtualization/virtual-machines

}  // namespace wiremap::inventory
