// The stdout log under concurrent writers: every line arrives whole, once, and in each
// thread's order.
#include "base/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace wiremap {
namespace {

// Points standard output into a pipe while alive. The pipe is read only after a pause, so the
// first write blocks with the pipe full and the other threads' lines pile up behind it, past the
// log's memory bound.
class CapturedStdout {
 public:
  CapturedStdout() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    ::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    ::dup2(ends[1], STDOUT_FILENO);
    ::close(ends[1]);
    reader_ = std::thread([this, from = ends[0]] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      char piece[65536];
      while (true) {
        ssize_t n = ::read(from, piece, sizeof piece);
        if (n <= 0) break;
        text_.append(piece, static_cast<std::size_t>(n));
      }
      ::close(from);
    });
  }
  ~CapturedStdout() { (void)text(); }

  // Everything written, once standard output is back where it was.
  const std::string& text() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);  // closes the pipe's last write end: the reader sees its end
      ::close(saved_);
      saved_ = -1;
      reader_.join();
    }
    return text_;
  }

 private:
  int saved_ = -1;
  std::thread reader_;
  std::string text_;
};

TEST(Log, ConcurrentLinesArriveWholeOnceAndInOrder) {
  constexpr int kThreads = 16;
  constexpr int kLines = 2000;
  // Every 100th line is longer than one pipe write, so batches have to cut around it.
  auto line = [](int thread, int index) {
    std::string text = std::to_string(thread) + " " + std::to_string(index);
    if (index % 100 == 0) text += " " + std::string(5000, 'x');
    return text + "\n";
  };
  CapturedStdout captured;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log_line(line(t, i));
    });
  }
  for (auto& thread : threads) thread.join();

  std::istringstream lines(captured.text());
  std::map<int, int> next;  // thread -> index of the line expected next
  std::string text;
  int count = 0;
  while (std::getline(lines, text)) {
    int thread = -1, index = -1;
    ASSERT_EQ(std::sscanf(text.c_str(), "%d %d", &thread, &index), 2) << text.substr(0, 40);
    ASSERT_EQ(index, next[thread]) << "thread " << thread;
    ASSERT_EQ(text + "\n", line(thread, index));
    ++next[thread];
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace wiremap
