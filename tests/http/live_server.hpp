// An in-process server on an ephemeral port, and a raw TCP client that sends exact bytes and
// reads replies as a strict HTTP/1.1 client would.
#pragma once

#include "http/http.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace wiremap::http::testing {

class LiveServer {
 public:
  explicit LiveServer(Handler handler, Limits limits = {}) {
    auto listening = Server::listen("127.0.0.1:0", std::move(handler), limits);
    if (!listening) throw std::runtime_error(listening.error().text);
    server_ = std::move(*listening);
    thread_ = std::thread([this] { server_->serve(); });
  }
  ~LiveServer() {
    server_->stop();
    thread_.join();
  }
  [[nodiscard]] std::uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

struct Reply {
  unsigned status = 0;
  unsigned version = 0;
  bool chunked = false;
  bool keep_alive = false;
  std::string body;
  boost::beast::http::fields fields;

  [[nodiscard]] bool has(std::string_view name) const { return fields.count(name) > 0; }
  [[nodiscard]] std::string get(std::string_view name) const {
    auto it = fields.find(name);
    return it == fields.end() ? "<none>" : std::string(it->value());
  }
};

// Every read waits at most five seconds, so a server that fails to answer fails the test
// instead of hanging it.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  }

  void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  // Reads one reply; `to_head` for the reply to a HEAD request (which has no body whatever its
  // fields say).
  Reply read_reply(bool to_head = false) {
    namespace bh = boost::beast::http;
    bh::response_parser<bh::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(to_head);
    while (!parser.is_done()) {
      boost::beast::error_code ec;
      if (buffer_.size() > 0) {
        std::size_t used = parser.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec && ec != bh::error::need_more) throw boost::system::system_error(ec);
        if (parser.is_done() || (used > 0 && !ec)) continue;
      }
      if (!read_more()) {
        if (!parser.got_some()) throw std::runtime_error("closed without a reply");
        parser.put_eof(ec);
        if (ec) throw boost::system::system_error(ec);
        break;
      }
    }
    auto& message = parser.get();
    Reply reply;
    reply.status = message.result_int();
    reply.version = message.version();
    reply.chunked = parser.chunked();
    reply.keep_alive = message.keep_alive();
    reply.body = message.body();
    reply.fields = message.base();
    return reply;
  }

  Reply get(std::string_view target) {
    send("GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n\r\n");
    return read_reply();
  }

  // True when the server closes the connection (or resets it) without sending anything more.
  bool closed_by_server() { return buffer_.size() == 0 && !read_more(); }

  // Everything the server sends until it closes.
  std::string read_to_end() {
    while (read_more()) {
    }
    std::string all(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    return all;
  }

  void close() { socket_.close(); }
  [[nodiscard]] int native() { return socket_.native_handle(); }

 private:
  // Appends what arrives within five seconds; false once the server closed or reset.
  bool read_more() {
    pollfd ready{socket_.native_handle(), POLLIN, 0};
    if (::poll(&ready, 1, 5000) != 1) throw std::runtime_error("no reply within 5 s");
    auto space = buffer_.prepare(64 * 1024);
    ssize_t n = ::recv(socket_.native_handle(), space.data(), space.size(), 0);
    if (n <= 0) return false;
    buffer_.commit(static_cast<std::size_t>(n));
    return true;
  }

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// `count` connections that have each sent `bytes`, in the order they connected.
inline std::vector<std::unique_ptr<RawClient>> clients_sending(std::uint16_t port, int count,
                                                               std::string_view bytes) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    clients.back()->send(bytes);
  }
  return clients;
}

}  // namespace wiremap::http::testing
