// The one place where an operating-system error on a served path becomes an HTTP status and the
// text of its error body.
//
//   assert(status_for_errno(ENOTDIR) == 404 && error_body_text(404) == "404 page not found");
#pragma once

#include <string_view>

namespace wiremap::http::detail {

// ENOENT and ENOTDIR (a file in the middle of the path): 404; EACCES and EPERM: 403; else 500.
[[nodiscard]] int status_for_errno(int error);

// "404 page not found", "403 Forbidden", "500 Internal Server Error" (500 for any other).
[[nodiscard]] std::string_view error_body_text(int status);

}  // namespace wiremap::http::detail
