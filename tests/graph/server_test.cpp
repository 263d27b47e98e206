// The data route behind the real server on an ephemeral port: what a browser receives.
#include "graph/graph.hpp"

#include "records.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace wiremap::graph {
namespace {

using namespace graph::testing;

// One request over a fresh connection; the whole reply, read until the server closes.
std::string fetch(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_GE(fd, 0);
  timeval timeout{.tv_sec = 10, .tv_usec = 0};  // a hung server fails the test, never blocks it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Stays empty if the connection or a full send fails, so the callers' checks on the reply fail
  // too. MSG_NOSIGNAL turns a send to a closed connection into an error, where SIGPIPE would end
  // the whole test program.
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Zero means the server closed, and a negative value an error or the timeout; either ends the
    // loop, so a reply that stalls is returned cut short.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
  }
  ::close(fd);
  return reply;
}

// "Connection: close" matters because fetch reads until the server closes: on a connection kept
// open it would sit in recv until the timeout.
std::string get_data(std::uint16_t port) {
  return fetch(port, "GET /api/data HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
}

// Runs the real server on a second thread while the test body acts as the client. Each test calls
// serve itself, because the sources differ, and must do so before port(), which dereferences
// server_.
class ServedData : public ::testing::Test {
 protected:
  void serve(Sources sources) {
    http::Router routes;
    // Copies the sources into the handler, which is called after serve has returned and its
    // parameter is gone.
    routes.add("/api/data", [sources](http::ReplyWriter& reply, const http::Request& request) {
      ServeAPIDataFrom(sources, reply, request);
    });
    // Port 0 lets the system pick a free port, so test runs side by side do not collide; port()
    // tells which one it was.
    auto listening = http::Server::listen("127.0.0.1:0", routes);
    // A failed ASSERT returns from this function alone, so the tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_TRUE(listening) << listening.error().text;
    server_ = std::move(*listening);
    loop_ = std::thread([this] { server_->serve(); });
  }
  void TearDown() override {
    // Null when listening failed; no thread was started then, so there is nothing to join.
    if (!server_) return;
    // The order matters: join waits for the server's serve() to return, and stop is what makes it
    // do so. The thread must be joined before the fixture is destroyed, since destroying a
    // joinable thread terminates the program.
    server_->stop();
    loop_.join();
  }
  std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<http::Server> server_;
  std::thread loop_;
};

Sources one_of_each() {
  return Sources{
      .devices = [] { return Result<std::vector<inventory::Device>>{{device("sw1")}}; },
      .cables = [] { return Result<std::vector<inventory::Cable>>{{cable(7, {"sw1"}, {"rt1"})}}; },
      .vms = [] { return Result<std::vector<inventory::VM>>{{vm(3, "web", "hv1")}}; },
  };
}

TEST_F(ServedData, BrowserGetsTheJSONLabelledAsPlainText) {
  ASSERT_NO_FATAL_FAILURE(serve(one_of_each()));
  ::testing::internal::CaptureStdout();
  const std::string reply = get_data(port());
  ::testing::internal::GetCapturedStdout();

  const auto end_of_head = reply.find("\r\n\r\n");
  ASSERT_NE(end_of_head, std::string::npos) << reply;
  // Keeps the first CRLF of the blank-line mark, so that a search for "\r\nName: value\r\n" also
  // finds the last header. The body starts after all four bytes.
  const std::string head = reply.substr(0, end_of_head + 2);
  const std::string body = reply.substr(end_of_head + 4);
  const std::string expected_body = EncodeElements(
      BuildElements({device("sw1")}, {cable(7, {"sw1"}, {"rt1"})}, {vm(3, "web", "hv1")}));
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  // The route sets no type; the writer's sniffing finds no HTML or binary signature in JSON.
  EXPECT_NE(head.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
      << head;
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(expected_body.size()) + "\r\n"),
            std::string::npos)
      << head;
  EXPECT_EQ(body, expected_body);
}

TEST_F(ServedData, FailedInventoryGives500WithAnEmptyBody) {
  Sources sources = one_of_each();
  // Replaces one source and leaves the devices working, so the failure comes midway through the
  // fetches.
  sources.cables = []() -> Result<std::vector<inventory::Cable>> { return fail("timed out"); };
  ASSERT_NO_FATAL_FAILURE(serve(sources));
  ::testing::internal::CaptureStdout();
  const std::string reply = get_data(port());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Serving API route\nFailed to get cables: timed out\n");

  EXPECT_TRUE(reply.starts_with("HTTP/1.1 500 Internal Server Error\r\n")) << reply;
  EXPECT_NE(reply.find("\r\nContent-Length: 0\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n")) << reply;  // nothing after the head
}

}  // namespace
}  // namespace wiremap::graph
