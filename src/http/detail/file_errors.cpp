/*
 * Two switches lead from errno to status and from status to text; both send unlisted values to
 * 500, so a new status needs a case in each.
 */
#include "http/detail/file_errors.hpp"

#include <cerrno>

namespace wiremap::http::detail {

int status_for_errno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return 404;
    case EACCES:
    case EPERM:
      return 403;
    default:
      return 500;
  }
}

std::string_view error_body_text(int status) {
  switch (status) {
    case 404:
      return "404 page not found";
    case 403:
      return "403 Forbidden";
    default:
      return "500 Internal Server Error";
  }
}

}  // namespace wiremap::http::detail
