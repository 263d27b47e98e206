#include "inventory/inventory.hpp"

#include "inventory/detail/client.hpp"
#include "inventory/detail/decode.hpp"
#include "inventory/detail/fetch.hpp"
#include "inventory/detail/settings.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace wiremap::inventory {
namespace {

// Installed once by main before serving, only read afterwards.
Settings installed;

std::optional<std::string_view> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

void replace_all(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 5)) {
    text.replace(at, secret.size(), "xxxxx");
  }
}

// NetBox, a proxy or a plug-in may quote the credentials it refused in the text we pass on; an
// error text never carries the token, nor the secret half of a v2 token, further.
template <class T>
Result<T> without_token(Result<T> result) {
  if (result) return result;
  std::string text = std::move(result.error().text);
  const std::string& token = installed.token;
  replace_all(text, token);
  if (size_t dot = token.find('.'); token.starts_with("nbt_") && dot != std::string::npos) {
    replace_all(text, std::string_view(token).substr(dot + 1));
  }
  return fail(std::move(text));
}

}  // namespace

Result<Settings> settings_from_environment() {
  return detail::check_settings(variable("NETBOX_URL"), variable("NETBOX_TOKEN"));
}

void use_settings(Settings settings) {
  installed = std::move(settings);
}

Result<std::vector<Device>> GetDevices() {
  return without_token(
      detail::fetch_list<Device>(detail::shared_client(), installed, "/api/dcim/devices",
                                 [](std::string_view body) { return decode_devices(body); }));
}

Result<std::vector<Cable>> GetCables() {
  return without_token(
      detail::fetch_list<Cable>(detail::shared_client(), installed, "/api/dcim/cables",
                                [](std::string_view body) { return decode_cables(body); }));
}

Result<std::vector<VM>> GetVMs() {
  return without_token(detail::fetch_list<VM>(
      detail::shared_client(), installed, "/api/virtualization/virtual-machines",
      [](std::string_view body) { return decode_vms(body); }));
}

}  // namespace wiremap::inventory
