// The process's log: plain lines on standard output, each reaching the kernel whole in one write
// so that lines of concurrent requests never mix; and the server's own notes on standard error.
//
//   log_line("Serving API route\n");   // stdout gets exactly these bytes, in call order
#pragma once

#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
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

// Lines from every connection thread meet here. The thread that finds no write under way
// becomes the writer and hands the kernel everything pending, batch after batch, until nothing
// is left; the others append and return. Every write to a shared file takes the kernel's file
// position lock, and with dozens of threads on few cores a writer descheduled inside write()
// used to make every request that logged queue behind it.
class StdoutLog {
 public:
  void append(std::string_view text) {
    std::unique_lock lock(mutex_);
    // A log that does not drain slows the requests that log rather than eating memory.
    room_.wait(lock, [&] { return pending_.size() < kMaxPending; });
    pending_.append(text);
    if (writing_) return;  // the writer takes it with its next batch
    writing_ = true;
    while (!pending_.empty()) {
      batch_.swap(pending_);
      lock.unlock();
      write_lines(batch_);
      batch_.clear();
      lock.lock();
      room_.notify_all();
    }
    writing_ = false;
  }

 private:
  static constexpr std::size_t kMaxPending = 1 << 20;
  // Pipes keep writes up to this size whole; a batch goes out in whole lines no larger (a longer
  // line alone), so no other writer's bytes land inside a line.
  static constexpr std::size_t kAtomicWrite = 4096;

  static void write_lines(std::string_view text) {
    while (!text.empty()) {
      std::size_t size = text.size();
      if (size > kAtomicWrite) {
        std::size_t last = text.rfind('\n', kAtomicWrite - 1);       // the whole lines that fit
        if (last == std::string_view::npos) last = text.find('\n');  // or one long line alone
        size = last == std::string_view::npos ? text.size() : last + 1;
      }
      write_all(STDOUT_FILENO, text.substr(0, size));
      text.remove_prefix(size);
    }
  }

  std::mutex mutex_;
  std::condition_variable room_;
  std::string pending_;  // appended under mutex_
  std::string batch_;    // the writer's alone while writing_
  bool writing_ = false;
};

// Never destroyed: a detached thread may still log while the process exits.
inline StdoutLog& stdout_log() {
  static StdoutLog* log = new StdoutLog;
  return *log;
}
}  // namespace detail

// Writes `text` (which carries its own line break) to standard output.
inline void log_line(std::string_view text) {
  detail::stdout_log().append(text);
}

// Writes `text` (which carries its own line break) to standard error.
inline void note_line(std::string_view text) {
  detail::write_all(STDERR_FILENO, text);
}

}  // namespace wiremap
