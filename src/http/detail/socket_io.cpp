/*
 * Moves bytes over a non-blocking socket by trying the system call first and turning to poll()
 * only when the kernel says it would block, then trying again. The deadline-bound receive and both
 * senders share one wait helper, which notifies the thread's listener before it blocks;
 * receive_now returns instead of waiting. Receiving is held to a fixed deadline, while the senders
 * grant a fresh stall period at each wait, so a slow peer that keeps accepting bytes is not cut
 * off.
 */
#include "http/detail/socket_io.hpp"

#include "http/detail/wait_notice.hpp"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace wiremap::http::detail {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits for `events` on `fd` for at most `timeout`; false on time-out or a dead socket.
bool wait_for(int fd, short events, milliseconds timeout) {
  about_to_wait();
  pollfd p{fd, events, 0};
  for (;;) {
    // A negative time-out would make poll() wait without limit, so it is raised to 0.
    int ready = ::poll(&p, 1, static_cast<int>(std::max<milliseconds::rep>(timeout.count(), 0)));
    if (ready > 0) return true;  // readiness or an error: the next call tells which
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

Received receive_now(int fd, char* into, std::size_t capacity) {
  for (;;) {
    ssize_t n = ::recv(fd, into, capacity, 0);
    if (n > 0) return {Received::Status::data, static_cast<std::size_t>(n)};
    if (n == 0) return {Received::Status::closed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {Received::Status::nothing_yet};
    return {Received::Status::closed};
  }
}

Received receive(int fd, char* into, std::size_t capacity, steady_clock::time_point deadline) {
  for (;;) {
    ssize_t n = ::recv(fd, into, capacity, 0);
    if (n > 0) return {Received::Status::data, static_cast<std::size_t>(n)};
    if (n == 0) return {Received::Status::closed};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {Received::Status::closed};
    // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired. The deadline is
    // looked at only after recv() found nothing, so bytes already there are delivered even when it
    // has passed.
    auto left = std::chrono::ceil<milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0 || !wait_for(fd, POLLIN, left)) return {Received::Status::timed_out};
  }
}

bool send_all(int fd, std::span<iovec> pieces, milliseconds stall, bool more) {
  while (!pieces.empty() && pieces.front().iov_len == 0) pieces = pieces.subspan(1);
  while (!pieces.empty()) {
    msghdr message{};
    message.msg_iov = pieces.data();
    message.msg_iovlen = pieces.size();
    ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, stall)) continue;
      return false;
    }
    auto sent = static_cast<std::size_t>(n);
    // Drops the pieces sent in full, empty ones included, then trims the next. With lengths 5, 0
    // and 7 and 8 bytes sent, two pieces go and the third starts 3 bytes later with 4 left.
    while (!pieces.empty() && sent >= pieces.front().iov_len) {
      sent -= pieces.front().iov_len;
      pieces = pieces.subspan(1);
    }
    if (sent > 0) {
      pieces.front().iov_base = static_cast<char*>(pieces.front().iov_base) + sent;
      pieces.front().iov_len -= sent;
    }
  }
  return true;
}

bool send_file(int fd, int file, std::uint64_t offset, std::uint64_t length, milliseconds stall) {
  auto position = static_cast<off_t>(offset);
  while (length > 0) {
    constexpr std::uint64_t kMaxPerCall = 1 << 30;
    // sendfile() advances `position` itself, so after a partial send only `length` needs
    // adjusting.
    ssize_t n = ::sendfile(fd, file, &position, std::min(length, kMaxPerCall));
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(fd, POLLOUT, stall)) continue;
      return false;
    }
    if (n == 0) return false;  // the file is shorter than promised
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace wiremap::http::detail
