// One client connection: reads the requests that have arrived, hands each to the handler on
// the calling thread and lets the reply writer frame the answer.
//
// The server calls `serve_ready` whenever the socket has input. It returns `wait` once every
// request that arrived is answered and nothing of a next one is buffered (the server then
// waits for input on the connection's behalf), and `close` when the client left, a time-out or
// limit ended the connection, or a reply said it must close. A request that has begun to
// arrive is read to its end here, each wait bounded. Malformed requests are answered 400 (431
// for oversized headers, 505 for an HTTP major version other than 1) and end the connection.
//
// Closing: `begin_close` half-closes the socket; `discard_ready` then reads what the client
// still sends, so that closing does not reset the connection before the client has read our
// last reply. It returns true once the socket may be closed. The caller owns the descriptor.
#pragma once

#include "http/http.hpp"

#include <memory>

namespace wiremap::http::detail {

class Connection {
 public:
  enum class Next { wait, close };

  Connection(int fd, const Handler& handler, const Limits& limits);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  [[nodiscard]] Next serve_ready();

  // Whether a request was answered: the wait for the first one is bounded by the read-header
  // time-out, later ones by the idle time-out.
  [[nodiscard]] bool answered_any() const;

  void begin_close();
  [[nodiscard]] bool discard_ready();

 private:
  class State;
  std::unique_ptr<State> state_;
};

}  // namespace wiremap::http::detail
