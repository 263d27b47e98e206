// wiremap: serves a NetBox inventory as graph data, the page that draws it and the page's
// assets, on 127.0.0.1:5000.
#include "http/http.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <string>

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

  http::Router routes;
  // The route table, most specific patterns first: "/static/", "/api/data", then "/".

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
