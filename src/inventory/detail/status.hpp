// The error text for a final reply whose status is not 2xx.
//
// Names the status with its reason phrase from RFC 9110 (HTTP/2 replies carry none) and, when
// the body is a NetBox error object, its "detail":
//   assert(status_error(403, R"({"detail":"Invalid v1 token"})") ==
//          "unexpected status 403 Forbidden: Invalid v1 token");
//   assert(status_error(404, "<html>...</html>") == "unexpected status 404 Not Found");
#pragma once

#include <string>
#include <string_view>

namespace wiremap::inventory::detail {

[[nodiscard]] std::string status_error(long status, std::string_view body);

}  // namespace wiremap::inventory::detail
