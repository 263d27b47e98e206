// wiremap: serves a NetBox inventory as graph data, the page that draws it and the page's
// assets, on 127.0.0.1:5000.
#include "http/http.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
  using namespace wiremap;

  http::Router routes;
  // Later: "/static/" ServeStatic, "/api/data" ServeAPIData, "/" ServeRoot.

  auto server = http::Server::listen("127.0.0.1:5000", routes);
  if (!server) {
    std::string line = "panic: " + server.error().text + "\n";
    std::fputs(line.c_str(), stderr);
    return 2;
  }
  (*server)->serve();
  return 0;
}
