/*
 * Copies the request line and header fields that Beast's parser reports into the caller's Request,
 * since the views it passes point into the input buffer, and tallies body bytes as they go by.
 */
#include "http/detail/request_parser.hpp"

namespace wiremap::http::detail {

void RequestParser::on_request_impl(boost::beast::http::verb, string_view method,
                                    string_view target, int version, error_code&) {
  into_.method.assign(method.data(), method.size());
  into_.target.assign(target.data(), target.size());
  into_.version = static_cast<unsigned>(version);
}

void RequestParser::on_field_impl(boost::beast::http::field, string_view name, string_view value,
                                  error_code&) {
  into_.headers.add(std::string_view(name.data(), name.size()),
                    std::string_view(value.data(), value.size()));
}

// Returning the full size tells Beast that the bytes are consumed.
std::size_t RequestParser::on_body_impl(string_view body, error_code&) {
  body_bytes_ += body.size();
  return body.size();
}

std::size_t RequestParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  body_bytes_ += body.size();
  return body.size();
}

}  // namespace wiremap::http::detail
