// wiremap: serves a NetBox inventory as graph data, the page that draws it and the page's
// assets, on 127.0.0.1:5000.
#include "graph/graph.hpp"
#include "http/http.hpp"
#include "inventory/inventory.hpp"
#include "web/page_route.hpp"
#include "web/static_route.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <utility>

namespace {

// Every connection holds a descriptor; the soft limit (often 1024) would refuse browsers long
// before the server's own connection limit does.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main() {
  using namespace wiremap;

  // Settings come first: without NetBox there is nothing to show, and a clear line now beats a
  // failure on every data request later. Exit status 2 stays the listener's.
  auto settings = inventory::settings_from_environment();
  if (!settings) {
    std::string line = "wiremap: " + settings.error().text + "\n";
    std::fputs(line.c_str(), stderr);
    return 1;
  }
  inventory::use_settings(std::move(*settings));

  http::Router routes;
  routes.add("/static/", web::ServeStatic);
  routes.add("/api/data", graph::ServeAPIData);
  routes.add("/", web::ServeRoot);

  raise_descriptor_limit();
  auto server = http::Server::listen("127.0.0.1:5000", routes);
  if (!server) {
    std::string line = "panic: " + server.error().text + "\n";
    std::fputs(line.c_str(), stderr);
    return 2;
  }
  (*server)->serve();
  return 0;
}
