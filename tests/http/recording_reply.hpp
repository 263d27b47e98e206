// A ReplyWriter that keeps everything a handler does, for tests of handlers without a socket.
// It follows the real writer's rules that handlers rely on: the first body byte fixes the
// status (200 unless set), a later set_status is ignored (and counted, since a handler that
// makes one is wrong), and HEAD keeps no body bytes.
#pragma once

#include "http/http.hpp"

#include <unistd.h>

#include <string>
#include <vector>

namespace wiremap::http::testing {

class RecordingReply : public ReplyWriter {
 public:
  explicit RecordingReply(bool head_only = false) : head_only_(head_only) {}

  Headers& header() override { return headers; }

  bool write(std::string_view bytes) override {
    started_ = true;
    bytes_offered += bytes.size();
    if (!head_only_) body.append(bytes);
    return true;
  }

  void set_status(int code) override {
    if (started_ || status != 0) {
      ++ignored_statuses;
      return;
    }
    status = code;
  }

  bool write_file(int fd, std::uint64_t offset, std::uint64_t length) override {
    started_ = true;
    file_writes.push_back({offset, length});
    bytes_offered += length;
    std::string bytes(length, '\0');
    std::uint64_t done = 0;
    while (done < length) {
      const ssize_t n =
          ::pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<std::uint64_t>(n);
    }
    if (!head_only_) body += bytes;
    return true;
  }

  [[nodiscard]] bool head_only() const override { return head_only_; }

  // The status the client would see.
  [[nodiscard]] int final_status() const { return status != 0 ? status : 200; }
  [[nodiscard]] std::string field(std::string_view name) const {
    return std::string(headers.get(name).value_or(""));
  }

  struct FileWrite {
    std::uint64_t offset;
    std::uint64_t length;
  };

  Headers headers;
  int status = 0;
  std::string body;
  int ignored_statuses = 0;
  std::uint64_t bytes_offered = 0;  // body bytes handed over, even those HEAD drops
  std::vector<FileWrite> file_writes;

 private:
  bool head_only_;
  bool started_ = false;
};

}  // namespace wiremap::http::testing
