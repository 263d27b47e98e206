// Blocking-style I/O on a non-blocking socket: every wait goes through poll() with a bound (and
// is announced to the thread's wait listener first), and no send can raise SIGPIPE.
//
//   auto got = receive(fd, buf, sizeof buf, steady_clock::now() + 10s);
//   if (got.status == Received::Status::data) consume(buf, got.bytes);
#pragma once

#include <sys/uio.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

namespace wiremap::http::detail {

struct Received {
  enum class Status { data, closed, timed_out, nothing_yet };
  Status status;
  std::size_t bytes = 0;
};

// Reads what is there (at least one byte), waiting until `deadline` for it. A reset connection
// reads as closed.
[[nodiscard]] Received receive(int fd, char* into, std::size_t capacity,
                               std::chrono::steady_clock::time_point deadline);

// Reads what is there without waiting: `nothing_yet` when no byte has arrived.
[[nodiscard]] Received receive_now(int fd, char* into, std::size_t capacity);

// Sends every byte of `pieces` (which it consumes). False when the peer has gone or accepted no
// byte for `stall`. `more` tells the kernel further bytes follow at once (MSG_MORE).
[[nodiscard]] bool send_all(int fd, std::span<iovec> pieces, std::chrono::milliseconds stall,
                            bool more = false);

// Sends `length` bytes of `file` from `offset` with sendfile(2). False when the peer has gone,
// a send stalled for `stall`, or the file ended early.
[[nodiscard]] bool send_file(int fd, int file, std::uint64_t offset, std::uint64_t length,
                             std::chrono::milliseconds stall);

}  // namespace wiremap::http::detail
