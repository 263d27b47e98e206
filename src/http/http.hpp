// wiremap's HTTP/1.1 front: requests, the reply writer handlers write through, the router and
// the server.
//
// A handler is called once per request with the reply writer and the request, and runs to
// completion on a thread of its own connection, so it may block (a slow NetBox) without
// delaying any other connection. The writer buffers the first 2048 body bytes: a body that fits
// goes out with Content-Length, a longer one chunked (or, for HTTP/1.0, delimited by closing the
// connection); a body without a Content-Type is labelled by sniff_content_type.
//
//   auto server = Server::listen("127.0.0.1:0", router);   // port 0: tests
//   assert(server && (*server)->port() != 0);
#pragma once

#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wiremap::http {

// Header fields in the order they were added; names compare without regard to ASCII case.
class Headers {
 public:
  // The first value of `name`, if any.
  [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const;
  [[nodiscard]] bool has(std::string_view name) const { return get(name).has_value(); }
  // Replaces every field called `name` by one with `value`.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& fields() const {
    return fields_;
  }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;    // as sent: "GET", "HEAD", "POST", ...
  std::string target;    // the request-target as sent
  std::string path;      // the decoded path: "/static/x" for "/%73tatic/x"
  std::string raw_path;  // the path as sent, only when it differs from escape_path(path); else ""
  std::string query;     // the raw query after "?", without it; "" when none
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers headers;

  // The escaped path: raw_path when the request carries one, else escape_path(path).
  [[nodiscard]] std::string escaped_path() const;
};

// Percent-escapes a decoded path the default way (everything but unreserved characters, the
// sub-delimiters, ":", "@" and "/"): escape_path("/a b?") == "/a%20b%3F".
[[nodiscard]] std::string escape_path(std::string_view decoded);

// How a handler answers. Body bytes may be written in any number of pieces.
class ReplyWriter {
 public:
  virtual ~ReplyWriter() = default;

  // The reply's header fields. Changes made after the head went out have no effect. A
  // Content-Length set here by the handler is honoured (no buffering decision, no chunking).
  virtual Headers& header() = 0;

  // Appends body bytes. The first write fixes the status (200 unless one was set). Returns false
  // once the client has gone or a write stalled; the handler may then stop early.
  virtual bool write(std::string_view bytes) = 0;

  // Sets the status code. Only the first call before any body byte counts; a later call is
  // ignored and noted on standard error.
  virtual void set_status(int status) = 0;

  // Appends `length` bytes of the open file `fd` from `offset` as body bytes, the same as write()
  // would, but without copying them through user space where the transport allows.
  virtual bool write_file(int fd, std::uint64_t offset, std::uint64_t length) = 0;

  // True for a HEAD request: the writer then sends the head a GET would get and no body bytes.
  [[nodiscard]] virtual bool head_only() const = 0;
};

using Handler = std::function<void(ReplyWriter&, const Request&)>;

// The route table: patterns carry no method. A pattern ending in "/" matches that path and
// everything below it, any other pattern matches exactly; the most specific match wins. The
// router cleans paths (301 to the clean form), redirects "/static" to "/static/" and answers
// "*" with 400 before any handler runs.
class Router {
 public:
  void add(std::string pattern, Handler handler);
  void operator()(ReplyWriter& reply, const Request& request) const;

 private:
  std::vector<std::pair<std::string, Handler>> routes_;
};

// Limits on what a client may send or make us wait for; every one is checked where the input
// enters. The defaults fit any browser session.
struct Limits {
  std::size_t max_header_bytes = 64 * 1024;        // request line and fields; past it: 431
  std::size_t max_drained_body = 1024 * 1024;      // a larger request body closes the connection
  std::chrono::milliseconds read_header_timeout{10'000};
  std::chrono::milliseconds idle_timeout{120'000};  // between requests on a kept-alive connection
  std::chrono::milliseconds write_stall_timeout{30'000};  // no byte accepted by the client
  std::size_t max_connections = 8192;
};

class Server {
 public:
  // Opens the listener on "host:port" (IPv4). On failure the error text names the operation,
  // the network, the address and the reason:
  //   "listen tcp 127.0.0.1:5000: bind: address already in use"
  [[nodiscard]] static Result<std::unique_ptr<Server>> listen(std::string_view address,
                                                               Handler handler,
                                                               Limits limits = {});
  virtual ~Server() = default;

  // The bound port (useful after listening on port 0).
  [[nodiscard]] virtual std::uint16_t port() const = 0;

  // Runs the accept loop on the calling thread; returns only after stop().
  virtual void serve() = 0;

  // Stops accepting and closes open connections; safe to call from any thread.
  virtual void stop() = 0;
};

}  // namespace wiremap::http
