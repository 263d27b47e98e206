// An in-process server on an ephemeral port, and a raw TCP client that sends exact bytes and
// reads replies as a strict HTTP/1.1 client would.
#pragma once

#include "http/http.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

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

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    timeval five_seconds{5, 0};  // a test that would hang fails instead
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &five_seconds,
                 sizeof five_seconds);
  }

  void send(std::string_view bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }

  // Reads one reply; `to_head` for the reply to a HEAD request (which has no body whatever its
  // fields say).
  Reply read_reply(bool to_head = false) {
    namespace bh = boost::beast::http;
    bh::response_parser<bh::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(to_head);
    bh::read(socket_, buffer_, parser);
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
  bool closed_by_server() {
    char byte;
    boost::system::error_code ec;
    std::size_t n = 0;
    if (buffer_.size() > 0) return false;
    n = socket_.read_some(boost::asio::buffer(&byte, 1), ec);
    return n == 0 && (ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset);
  }

  // Everything the server sends until it closes.
  std::string read_to_end() {
    std::string all(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    char piece[4096];
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = socket_.read_some(boost::asio::buffer(piece), ec);
      if (ec) break;
      all.append(piece, n);
    }
    return all;
  }

  void close() { socket_.close(); }
  [[nodiscard]] int native() { return socket_.native_handle(); }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace wiremap::http::testing
