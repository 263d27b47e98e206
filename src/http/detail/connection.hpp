// One client connection: reads requests one after another, hands each to the handler on this
// thread and lets the reply writer frame the answer.
//
// It returns when the client leaves, a time-out or limit ends the connection, or a reply says
// the connection must close. Malformed requests are answered 400 (431 for oversized headers,
// 505 for an HTTP major version other than 1) and end the connection. The caller owns `fd`.
#pragma once

#include "http/http.hpp"

namespace wiremap::http::detail {

// Told when the connection starts waiting for a request and when the first byte of one arrives,
// so that a full server can make room by closing the connection that has been idle longest.
class IdleWatch {
 public:
  virtual void waiting() = 0;
  virtual void busy() = 0;

 protected:
  ~IdleWatch() = default;
};

void serve_connection(int fd, const Handler& handler, const Limits& limits, IdleWatch& watch);

// Half-closes `fd` and reads what the client still sends for a short while, so that closing it
// does not reset the connection before the client has read our last reply.
void linger_before_close(int fd);

}  // namespace wiremap::http::detail
