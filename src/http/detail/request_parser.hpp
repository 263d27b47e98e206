// An HTTP/1.x request parser (Boost.Beast's) that fills a Request directly and counts, without
// keeping, the body bytes: no handler here reads a request body.
//
//   RequestParser parser(request);
//   parser.put(boost::asio::buffer(bytes), ec);   // request.method, target, headers filled
#pragma once

#include "http/http.hpp"

#include <boost/beast/http/basic_parser.hpp>

#include <cstdint>

namespace wiremap::http::detail {

class RequestParser final : public boost::beast::http::basic_parser<true> {
 public:
  explicit RequestParser(Request& into) : into_(into) {}

  // Body bytes seen so far (chunk framing excluded).
  [[nodiscard]] std::uint64_t body_bytes() const { return body_bytes_; }

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;

  void on_request_impl(boost::beast::http::verb, string_view method, string_view target,
                       int version, error_code&) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field, string_view name, string_view value,
                     error_code&) override;
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view body, error_code&) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, error_code&) override;
  void on_finish_impl(error_code&) override {}

  Request& into_;
  std::uint64_t body_bytes_ = 0;
};

}  // namespace wiremap::http::detail
