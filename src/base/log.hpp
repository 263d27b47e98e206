// The process's log: plain lines on standard output, each handed to the kernel in one write so
// that lines of concurrent requests never mix; and the server's own notes on standard error.
//
//   log_line("Serving API route\n");   // stdout gets exactly these bytes
#pragma once

#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace wiremap {

namespace detail {
inline void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full log is not a reason to stop serving
    text.remove_prefix(static_cast<size_t>(n));
  }
}
}  // namespace detail

// Writes `text` (which carries its own line break) to standard output.
inline void log_line(std::string_view text) { detail::write_all(STDOUT_FILENO, text); }

// Writes `text` (which carries its own line break) to standard error.
inline void note_line(std::string_view text) { detail::write_all(STDERR_FILENO, text); }

}  // namespace wiremap
