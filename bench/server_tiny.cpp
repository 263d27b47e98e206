// The HTTP front alone: the router and a handler answering a 13-byte body, on 127.0.0.1 at an
// ephemeral port (printed on the first line of stdout), for load tools such as wrk. It serves
// until it is killed. server_tiny.sh drives it.
#include "http/http.hpp"

#include <cstdio>

int main() {
  using namespace wiremap;
  http::Router routes;
  routes.add("/",
             [](http::ReplyWriter& reply, const http::Request&) { reply.write("Hello, world\n"); });
  auto server = http::Server::listen("127.0.0.1:0", routes);
  if (!server) {
    std::fprintf(stderr, "%s\n", server.error().text.c_str());
    return 1;
  }
  std::printf("%u\n", unsigned((*server)->port()));
  std::fflush(stdout);
  (*server)->serve();
}
