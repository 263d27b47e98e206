/*
 * Cuts the "/static" prefix from a copied request's decoded and escaped paths, then has the file
 * service answer from kRoot, or replies 404 when a path that is present lacks the prefix.
 */
#include "web/static_route.hpp"

#include "base/log.hpp"
#include "http/file_service.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace wiremap::web {
namespace {

constexpr std::string_view kPrefix = "/static";
constexpr std::string_view kRoot = "./static";

// `path` without the prefix, or nullopt when it does not start with it.
std::optional<std::string> strip_prefix(const std::string& path) {
  if (!path.starts_with(kPrefix)) return std::nullopt;
  // Keeps the slash after the prefix: "/static/js/app.js" becomes "/js/app.js".
  return path.substr(kPrefix.size());
}

}  // namespace

void ServeStatic(http::ReplyWriter& reply, const http::Request& request) {
  log_line("Serving static file\n");

  auto path = strip_prefix(request.path);
  // Starts engaged but empty, so a request without an escaped path passes the check below.
  std::optional<std::string> raw_path = std::string();
  if (!request.raw_path.empty()) raw_path = strip_prefix(request.raw_path);
  if (!path || !raw_path) {
    http::reply_error(reply, 404, "404 page not found");
    return;
  }

  http::Request inner = request;
  inner.path = std::move(*path);
  inner.raw_path = std::move(*raw_path);
  http::serve_files(reply, inner, kRoot);
}

}  // namespace wiremap::web
