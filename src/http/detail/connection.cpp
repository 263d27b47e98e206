#include "http/detail/connection.hpp"

#include "base/log.hpp"
#include "http/detail/reply_writer.hpp"
#include "http/detail/request_parser.hpp"
#include "http/detail/socket_io.hpp"
#include "http/detail/target.hpp"

#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

namespace wiremap::http::detail {
namespace {

namespace beast_http = boost::beast::http;
using std::chrono::steady_clock;

// Whether a request line the parser refused is well formed but for its version ("HTTP/2.0").
bool names_a_version(std::string_view line) {
  if (std::count(line.begin(), line.end(), ' ') != 2) return false;
  std::string_view version = line.substr(line.rfind(' ') + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) &&
         version[6] == '.' && digit(version[7]);
}

constexpr std::size_t kInitialInput = 16 * 1024;
// Room beyond the header limit so that the parser, not the buffer, notices an oversized head.
constexpr std::size_t kInputSlack = 1024;

}  // namespace

class Connection::State {
 public:
  State(int fd, const Handler& handler, const Limits& limits)
      : fd_(fd),
        handler_(handler),
        limits_(limits),
        input_(kInitialInput),
        reply_(fd, limits.write_stall_timeout) {}

  Next serve_ready() {
    for (;;) {
      skip_blank_lines();
      if (begin_ == end_) {
        Fill filled = fill_now();
        if (filled == Fill::nothing_yet) return Next::wait;
        if (filled != Fill::ok) return Next::close;
        continue;
      }
      if (!serve_one()) return Next::close;
      answered_any_ = true;
      // Under load the next request is rarely here yet; the server waits for it, not us.
      if (begin_ == end_) return Next::wait;
    }
  }

  bool answered_any() const { return answered_any_; }

  void begin_close() {
    if (::shutdown(fd_, SHUT_WR) != 0) done_discarding_ = true;
  }

  bool discard_ready() {
    constexpr std::size_t kMaxDiscard = 256 * 1024;
    char discard[4096];
    while (!done_discarding_ && discarded_ < kMaxDiscard) {
      Received got = receive_now(fd_, discard, sizeof discard);
      if (got.status == Received::Status::nothing_yet) return false;
      if (got.status != Received::Status::data) break;
      discarded_ += got.bytes;
    }
    done_discarding_ = true;
    return true;
  }

 private:
  enum class Fill { ok, closed, timed_out, full, nothing_yet };

  // Serves the request whose first byte is buffered.
  bool serve_one() {
    auto header_deadline = steady_clock::now() + limits_.read_header_timeout;

    request_ = Request{};
    RequestParser parser(request_);
    parser.header_limit(static_cast<std::uint32_t>(limits_.max_header_bytes));
    parser.body_limit(boost::none);  // bodies are drained and counted here, not refused
    while (!parser.is_header_done()) {
      boost::beast::error_code ec;
      std::size_t used = parse_some(parser, ec);
      if (ec == beast_http::error::need_more || (used == 0 && !ec)) {
        Fill filled = fill(header_deadline);
        if (filled == Fill::full) return refuse(431, "431 Request Header Fields Too Large");
        if (filled != Fill::ok) return false;
      } else if (ec == beast_http::error::header_limit) {
        return refuse(431, "431 Request Header Fields Too Large");
      } else if (ec == beast_http::error::bad_version && names_a_version(request_line())) {
        return refuse(505, "505 HTTP Version Not Supported");
      } else if (ec) {
        return refuse(400, "400 Bad Request");
      }
    }

    if (request_.version / 10 != 1) return refuse(505, "505 HTTP Version Not Supported");
    if (request_.version >= 11 && !request_.headers.has("Host")) {
      return refuse(400, "400 Bad Request: missing required Host header");
    }
    auto target = parse_target(request_.target);
    if (!target) return refuse(400, "400 Bad Request");
    request_.path = std::move(target->path);
    request_.raw_path = std::move(target->raw_path);
    request_.query = std::move(target->query);

    bool body_follows = !parser.is_done();
    // A client that waits for "100 Continue" never sends the body we would have to drain.
    bool drainable = !body_follows || (!expects_continue() && fits_drain(parser));
    reply_.begin({.version = request_.version,
                  .head_only = request_.method == "HEAD",
                  .keep_alive = parser.keep_alive() && drainable});
    if (!run_handler()) return false;
    if (!reply_.finish()) return false;
    return !body_follows || drain(parser);
  }

  // RFC 9112 lets a client send empty lines before a request.
  void skip_blank_lines() {
    while (begin_ < end_ && (input_[begin_] == '\r' || input_[begin_] == '\n')) ++begin_;
  }

  // Feeds the buffered input to the parser. With nothing buffered (or only part of a piece the
  // parser needs whole) it uses nothing; the caller then reads more.
  std::size_t parse_some(RequestParser& parser, boost::beast::error_code& ec) {
    if (begin_ == end_) return 0;
    std::size_t used = parser.put(boost::asio::buffer(input_.data() + begin_, end_ - begin_), ec);
    begin_ += used;
    return used;
  }

  std::string_view request_line() const {
    std::string_view input(input_.data() + begin_, end_ - begin_);
    return input.substr(0, input.find("\r\n"));
  }

  // Reads more input behind what is buffered, making room first; `nothing_yet` when no
  // deadline was given and no byte is there.
  Fill fill(std::optional<steady_clock::time_point> deadline) {
    if (begin_ > 0) {
      std::copy(input_.begin() + static_cast<std::ptrdiff_t>(begin_),
                input_.begin() + static_cast<std::ptrdiff_t>(end_), input_.begin());
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == input_.size()) {
      std::size_t cap = limits_.max_header_bytes + kInputSlack;
      if (input_.size() >= cap) return Fill::full;
      input_.resize(std::min(cap, input_.size() * 2));
    }
    char* into = input_.data() + end_;
    std::size_t room = input_.size() - end_;
    Received got = deadline ? receive(fd_, into, room, *deadline) : receive_now(fd_, into, room);
    if (got.status == Received::Status::closed) return Fill::closed;
    if (got.status == Received::Status::timed_out) return Fill::timed_out;
    if (got.status == Received::Status::nothing_yet) return Fill::nothing_yet;
    end_ += got.bytes;
    return Fill::ok;
  }

  Fill fill_now() { return fill(std::nullopt); }

  bool expects_continue() const {
    auto expect = request_.headers.get("Expect");
    if (!expect || expect->size() != 12) return false;
    std::string lowered(*expect);
    for (char& c : lowered) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return lowered == "100-continue";
  }

  bool fits_drain(const RequestParser& parser) const {
    auto length = parser.content_length();
    return !length || *length <= limits_.max_drained_body;
  }

  // Runs the handler; an exception it lets out becomes a 500 if nothing went out yet, and ends
  // the connection otherwise (a truncated body must not look complete).
  bool run_handler() {
    try {
      handler_(reply_, request_);
      return true;
    } catch (const std::exception& e) {
      note_line(std::string("http: handler failed: ") + e.what() + "\n");
    } catch (...) {
      note_line("http: handler failed\n");
    }
    if (reply_.head_sent()) return false;
    reply_.begin({.version = request_.version, .head_only = false, .keep_alive = false});
    reply_.set_status(500);
    (void)reply_.finish();
    return false;
  }

  // Reads and drops the rest of the request body, up to the drain limit.
  bool drain(RequestParser& parser) {
    auto deadline = steady_clock::now() + limits_.read_header_timeout;
    while (!parser.is_done()) {
      boost::beast::error_code ec;
      std::size_t used = parse_some(parser, ec);
      if (parser.body_bytes() > limits_.max_drained_body) return false;
      if (ec == beast_http::error::need_more || (used == 0 && !ec)) {
        if (fill(deadline) != Fill::ok) return false;
      } else if (ec) {
        return false;
      }
    }
    return true;
  }

  // Answers a request we will not hand to the handler, then ends the connection.
  bool refuse(int status, std::string_view text) {
    reply_.begin({.version = 11, .head_only = false, .keep_alive = false});
    reply_.header().set("Content-Type", "text/plain; charset=utf-8");
    reply_.set_status(status);
    (void)reply_.write(text);
    (void)reply_.finish();
    return false;
  }

  int fd_;
  const Handler& handler_;
  const Limits& limits_;
  std::vector<char> input_;
  std::size_t begin_ = 0;  // unparsed input is input_[begin_, end_)
  std::size_t end_ = 0;
  Request request_;
  ConnectionReply reply_;
  bool answered_any_ = false;
  bool done_discarding_ = false;
  std::size_t discarded_ = 0;
};

Connection::Connection(int fd, const Handler& handler, const Limits& limits)
    : state_(std::make_unique<State>(fd, handler, limits)) {}

Connection::~Connection() = default;

Connection::Next Connection::serve_ready() {
  return state_->serve_ready();
}

bool Connection::answered_any() const {
  return state_->answered_any();
}

void Connection::begin_close() {
  state_->begin_close();
}

bool Connection::discard_ready() {
  return state_->discard_ready();
}

}  // namespace wiremap::http::detail
