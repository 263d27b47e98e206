// The reply writer of one connection: it owns the framing of every reply on it.
//
// The first 2048 body bytes are held back. If the handler returns with no more than that, the
// reply goes out as one write with a Content-Length; once a body outgrows the buffer it streams,
// chunked for HTTP/1.1 and delimited by closing the connection for HTTP/1.0. A Content-Length
// the handler set is honoured instead: the body streams unchunked and may not exceed it. A body
// without Content-Type (and without Content-Encoding) is labelled by sniffing its first bytes.
//
//   reply.begin({.version = 11, .head_only = false, .keep_alive = true});
//   handler(reply, request);
//   bool reusable = reply.finish();   // false: close the connection
#pragma once

#include "http/detail/date_cache.hpp"
#include "http/http.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wiremap::http::detail {

// The body bytes that decide between Content-Length and streaming.
inline constexpr std::size_t kSizingBuffer = 2048;

struct ReplyContext {
  unsigned version = 11;  // of the request
  bool head_only = false;
  bool keep_alive = true;  // what the request allows
};

class ConnectionReply final : public ReplyWriter {
 public:
  ConnectionReply(int fd, std::chrono::milliseconds write_stall_timeout);

  // Starts the reply to the next request; buffers keep their capacity.
  void begin(ReplyContext context);

  Headers& header() override { return headers_; }
  bool write(std::string_view bytes) override;
  void set_status(int status) override;
  bool write_file(int fd, std::uint64_t offset, std::uint64_t length) override;
  bool head_only() const override { return context_.head_only; }

  // Completes the reply after the handler returned. True when the connection can carry the
  // next request.
  [[nodiscard]] bool finish();

  // Whether the head has gone out (after which no other reply can be sent instead).
  [[nodiscard]] bool head_sent() const { return committed_ && head_.empty(); }

 private:
  enum class Framing { length, chunked, until_close, none };

  void fix_status();
  [[nodiscard]] bool body_allowed() const;
  [[nodiscard]] std::optional<std::uint64_t> declared_length() const;
  // Fills sniff_ with the first body bytes: the buffer, then `more`.
  void gather_sniff(std::string_view more);
  void build_head(Framing framing, std::uint64_t length);
  // Sends the head and whatever is buffered plus `extra` as the first body bytes.
  bool start_streaming(std::string_view extra, bool more_follows);
  // Sends the head if it is still pending, then buffered bytes plus `extra` as body bytes in
  // the current framing; `last_chunk` ends a chunked body in the same send.
  bool flush(std::string_view extra, bool more_follows, bool last_chunk = false);
  // Settles the framing and builds the head, to be sent with the next flush.
  void commit_head();
  // Sends `length` bytes of `fd` from `offset` as body bytes, after the head has gone out.
  bool send_file_body(int fd, std::uint64_t offset, std::uint64_t length);
  bool fail();

  int fd_;
  std::chrono::milliseconds stall_;
  DateCache dates_;

  ReplyContext context_;
  Headers headers_;
  int status_ = 0;
  bool status_fixed_ = false;
  bool committed_ = false;
  bool broken_ = false;
  bool close_ = false;
  Framing framing_ = Framing::length;
  std::uint64_t declared_ = 0;  // Content-Length promised, when framing_ is length
  std::uint64_t sent_ = 0;      // body bytes handed to the kernel (or counted, for HEAD)
  std::string head_;
  std::string buffer_;
  std::array<char, 512> sniff_{};
  std::size_t sniff_size_ = 0;
};

}  // namespace wiremap::http::detail
