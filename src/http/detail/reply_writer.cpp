/*
 * Frames a handler's output as an HTTP reply and sends it on the connection's socket. begin resets
 * the state; write and write_file gather bytes in buffer_ until the size or a declared length
 * settles the framing, at which point build_head fills head_. flush then sends head_ and buffer_
 * together, and file bytes follow through send_file_body. finish must come last: it sends what is
 * pending, ends the body and reports whether the connection can be reused. A failed send sets
 * broken_, after which writes are refused.
 */
#include "http/detail/reply_writer.hpp"

#include "base/log.hpp"
#include "base/status_text.hpp"
#include "http/detail/sniff.hpp"
#include "http/detail/socket_io.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace wiremap::http::detail {
namespace {

// Once streaming, small writes gather up to this much before they go out (as one chunk).
constexpr std::size_t kStreamBuffer = 16 * 1024;

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Whether a comma-separated field value lists `token`: "keep-alive, Close" has "close".
bool has_token(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Requires the text to be digits from end to end: "12a", " 12" and values over 64 bits give
// nullopt, and the field then counts as absent.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A field line never carries a line break of its own, whatever a handler put in it.
void append_field(std::string& head, std::string_view name, std::string_view value) {
  std::size_t start = head.size();
  head.append(name).append(": ").append(value);
  std::replace_if(
      head.begin() + static_cast<std::ptrdiff_t>(start), head.end(),
      [](char c) { return c == '\r' || c == '\n'; }, ' ');
  head.append("\r\n");
}

iovec piece(const void* data, std::size_t size) {
  return {const_cast<void*>(data), size};
}

}  // namespace

ConnectionReply::ConnectionReply(int fd, std::chrono::milliseconds write_stall_timeout)
    : fd_(fd), stall_(write_stall_timeout) {
  head_.reserve(512);
  buffer_.reserve(kStreamBuffer);
}

// Must run before each reply, as a status, close_ or broken_ left from the previous one would
// spoil the next. sniff_ keeps its old bytes, which go unread with sniff_size_ at 0.
void ConnectionReply::begin(ReplyContext context) {
  context_ = context;
  headers_ = Headers{};
  status_ = 0;
  status_fixed_ = false;
  committed_ = false;
  broken_ = false;
  close_ = false;
  framing_ = Framing::length;
  declared_ = 0;
  sent_ = 0;
  head_.clear();
  buffer_.clear();
  sniff_size_ = 0;
}

// The first valid call wins. A rejected value leaves the status open, so a later valid call still
// counts.
void ConnectionReply::set_status(int status) {
  if (status_fixed_) {
    note_line("http: superfluous set_status call (status " + std::to_string(status) + " after " +
              std::to_string(status_) + ")\n");
    return;
  }
  if (status < 200 || status > 999) {  // interim (1xx) replies are not ours to send
    note_line("http: invalid set_status call (status " + std::to_string(status) + ")\n");
    return;
  }
  status_ = status;
  status_fixed_ = true;
}

// Runs at the start of write, write_file and finish, so a set_status after the first write comes
// too late.
void ConnectionReply::fix_status() {
  if (!status_fixed_) status_ = 200;
  status_fixed_ = true;
}

bool ConnectionReply::body_allowed() const {
  return status_ != 204 && status_ != 304;
}

// Before the head is built the handler's field is read afresh on each call; afterwards the settled
// framing answers, so later header changes have no effect.
std::optional<std::uint64_t> ConnectionReply::declared_length() const {
  if (committed_) return framing_ == Framing::length ? std::optional(declared_) : std::nullopt;
  auto field = headers_.get("Content-Length");
  return field ? parse_length(*field) : std::nullopt;
}

bool ConnectionReply::write(std::string_view bytes) {
  fix_status();
  if (broken_) return false;
  if (!body_allowed()) return bytes.empty();
  if (bytes.empty()) return true;
  auto declared = declared_length();
  // A write that would pass the promised length is refused whole: with 10 declared and 8 taken, 3
  // more bytes return false and none of them is kept.
  if (declared && sent_ + buffer_.size() + bytes.size() > *declared) return false;
  if (!committed_) {
    // 2000 bytes held plus 100 more make 2100, over 2048, so the framing is settled now. A
    // declared length settles it at the first write, as there is no size left to find out.
    if (!declared && buffer_.size() + bytes.size() <= kSizingBuffer) {
      buffer_.append(bytes);
      return true;
    }
    // Has to precede commit_head, because build_head picks Content-Type from sniff_.
    gather_sniff(bytes);
    if (!context_.head_only && buffer_.size() + bytes.size() <= kStreamBuffer) {
      // Framing is settled, but a body this size usually ends here: the head, the chunk and
      // the last chunk then leave in one send at finish().
      commit_head();
      buffer_.append(bytes);
      return true;
    }
    return start_streaming(bytes, false);
  }
  if (context_.head_only) {
    sent_ += bytes.size();
    return true;
  }
  if (buffer_.size() + bytes.size() <= kStreamBuffer) {
    buffer_.append(bytes);
    return true;
  }
  return flush(bytes, false);
}

bool ConnectionReply::write_file(int fd, std::uint64_t offset, std::uint64_t length) {
  fix_status();
  if (broken_) return false;
  if (!body_allowed()) return length == 0;
  if (length == 0) return true;
  auto declared = declared_length();
  if (declared && sent_ + buffer_.size() + length > *declared) return false;

  if (!committed_) {
    bool fits = !declared && buffer_.size() + length <= kSizingBuffer;
    // Bytes are peeked only to label the body; a labelled one streams straight from the file.
    bool labelled = headers_.has("Content-Type") || headers_.has("Content-Encoding");
    if (!fits && labelled) {
      if (!start_streaming("", true)) return false;
      return send_file_body(fd, offset, length);
    }
    std::size_t wanted = fits ? length : std::min<std::uint64_t>(length, sniff_.size());
    std::size_t had = buffer_.size();
    buffer_.resize(had + wanted);
    std::size_t got = 0;
    // pread leaves the file's own position alone and may return less than asked, hence the loop.
    while (got < wanted) {
      ssize_t n =
          ::pread(fd, buffer_.data() + had + got, wanted - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    buffer_.resize(had + got);
    if (got < wanted) return false;  // the file is shorter than the caller said
    if (fits) return true;
    // The peeked bytes were only for sniffing; the file itself goes out below.
    gather_sniff("");
    // Cuts buffer_ back to what it held, or the peeked bytes would be sent twice.
    buffer_.resize(had);
    if (!start_streaming("", true)) return false;
  } else if (!context_.head_only && !buffer_.empty() && !flush("", true)) {
    return false;
  }
  return send_file_body(fd, offset, length);
}

bool ConnectionReply::send_file_body(int fd, std::uint64_t offset, std::uint64_t length) {
  if (context_.head_only) {
    sent_ += length;
    return true;
  }
  // A chunk around the file's bytes:  <length in hex>\r\n <file bytes> \r\n
  char line[24];
  // The whole stretch goes as one chunk, so 10000 bytes are announced as "2710". Once that line is
  // out a failed send cannot be mended, and fail() gives up the connection.
  if (framing_ == Framing::chunked) {
    int size =
        std::snprintf(line, sizeof line, "%llx\r\n", static_cast<unsigned long long>(length));
    iovec chunk_line = piece(line, static_cast<std::size_t>(size));
    if (!send_all(fd_, std::span(&chunk_line, 1), stall_, true)) return fail();
  }
  if (!send_file(fd_, fd, offset, length, stall_)) return fail();
  sent_ += length;
  if (framing_ == Framing::chunked) {
    iovec end = piece("\r\n", 2);
    if (!send_all(fd_, std::span(&end, 1), stall_)) return fail();
  }
  return true;
}

// Copies without consuming: with 100 bytes in buffer_ and 1000 in `more`, it takes 100 and then
// 412 to fill the 512.
void ConnectionReply::gather_sniff(std::string_view more) {
  std::size_t from_buffer = std::min(buffer_.size(), sniff_.size());
  std::copy_n(buffer_.data(), from_buffer, sniff_.data());
  std::size_t from_more = std::min(more.size(), sniff_.size() - from_buffer);
  std::copy_n(more.data(), from_more, sniff_.data() + from_buffer);
  sniff_size_ = from_buffer + from_more;
}

// declared_length is asked while committed_ is false, as it would otherwise answer from framing_,
// which is what is being decided here.
void ConnectionReply::commit_head() {
  if (auto declared = declared_length()) {
    framing_ = Framing::length;
    declared_ = *declared;
  } else {
    framing_ = context_.version >= 11 ? Framing::chunked : Framing::until_close;
  }
  build_head(framing_, declared_);
  committed_ = true;
}

bool ConnectionReply::start_streaming(std::string_view extra, bool more_follows) {
  commit_head();
  return flush(extra, more_follows);
}

bool ConnectionReply::finish() {
  fix_status();
  if (!committed_) {
    framing_ = Framing::length;
    declared_ = buffer_.size();
    if (!body_allowed()) {
      framing_ = Framing::none;
    } else if (auto declared = declared_length()) {
      // The handler promised a length: never send more, and close rather than leave the
      // client waiting for bytes that will not come.
      declared_ = *declared;
      // Set before build_head, so the head can say "Connection: close". A field added after bytes
      // were buffered can promise 10 with 7 held, which closes, or with 12, which also cuts the
      // buffer to 10.
      if (!context_.head_only && buffer_.size() != declared_) close_ = true;
      if (buffer_.size() > declared_) buffer_.resize(declared_);
    }
    gather_sniff("");
    build_head(framing_, declared_);
    committed_ = true;
    flush("", false);
  } else if (!broken_) {
    bool last_chunk = !context_.head_only && framing_ == Framing::chunked;
    flush("", false, last_chunk);
    // The head is already out with its Content-Length, so closing is the one way left to show the
    // client that the body fell short.
    if (!context_.head_only && framing_ == Framing::length && sent_ != declared_) close_ = true;
  }
  return !broken_ && !close_;
}

//   HTTP/1.1 200 OK\r\n
//   <handler's fields, then Content-Type (sniffed), Date, framing, Connection>\r\n
//   \r\n
void ConnectionReply::build_head(Framing framing, std::uint64_t length) {
  head_.clear();
  head_.append("HTTP/1.1 ").append(std::to_string(status_)).append(" ");
  head_.append(reason_phrase(status_)).append("\r\n");

  bool has_type = false, has_encoding = false, has_date = false;
  for (const auto& [name, value] : headers_.fields()) {
    if (iequals(name, "Connection")) {
      if (has_token(value, "close")) close_ = true;
      continue;
    }
    // These and Connection are dropped and written anew below, so the handler's fields cannot
    // contradict the framing in use.
    if (iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding")) continue;
    has_type = has_type || iequals(name, "Content-Type");
    has_encoding = has_encoding || iequals(name, "Content-Encoding");
    has_date = has_date || iequals(name, "Date");
    append_field(head_, name, value);
  }
  // An encoded body is left unlabelled, as sniffing would name the encoding: gzip bytes would come
  // out as application/x-gzip.
  if (!has_type && !has_encoding && sniff_size_ > 0 && framing != Framing::none) {
    append_field(head_, "Content-Type",
                 sniff_content_type(std::string_view(sniff_.data(), sniff_size_)));
  }
  if (!has_date) append_field(head_, "Date", dates_.now());
  switch (framing) {
    case Framing::length:
      append_field(head_, "Content-Length", std::to_string(length));
      break;
    case Framing::chunked:
      append_field(head_, "Transfer-Encoding", "chunked");
      break;
    case Framing::until_close:
      if (!context_.head_only) close_ = true;
      break;
    case Framing::none:
      break;
  }
  // close_ must be final here. HTTP/1.1 keeps connections open by default and HTTP/1.0 closes
  // them, so a Connection line is written where the reply departs from that default.
  if (!context_.keep_alive) close_ = true;
  if (close_ && context_.version >= 11) append_field(head_, "Connection", "close");
  if (!close_ && context_.version == 10) append_field(head_, "Connection", "keep-alive");
  head_.append("\r\n");
}

bool ConnectionReply::flush(std::string_view extra, bool more_follows, bool last_chunk) {
  std::size_t body = buffer_.size() + extra.size();
  std::array<iovec, 6> pieces;
  std::size_t count = 0;
  char line[24];
  if (!head_.empty()) pieces[count++] = piece(head_.data(), head_.size());
  // An empty chunk would end a chunked body early, so no chunk is framed without body bytes. 2100
  // bytes get the size line "834".
  if (!context_.head_only && body > 0) {
    if (framing_ == Framing::chunked) {
      int size = std::snprintf(line, sizeof line, "%zx\r\n", body);
      pieces[count++] = piece(line, static_cast<std::size_t>(size));
    }
    pieces[count++] = piece(buffer_.data(), buffer_.size());
    pieces[count++] = piece(extra.data(), extra.size());
    if (framing_ == Framing::chunked) pieces[count++] = piece("\r\n", 2);
  }
  if (last_chunk) pieces[count++] = piece("0\r\n\r\n", 5);
  bool sent = count == 0 || send_all(fd_, std::span(pieces.data(), count), stall_, more_follows);
  // Cleared after the send, as the pieces point into both strings; an empty head_ is also how
  // head_sent knows.
  head_.clear();
  buffer_.clear();
  sent_ += body;
  return sent || fail();
}

bool ConnectionReply::fail() {
  broken_ = true;
  close_ = true;
  return false;
}

}  // namespace wiremap::http::detail
