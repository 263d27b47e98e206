// HTTP/1.x requests through the parser exactly as a connection drives it (Beast's parser with
// the server's header limit and no body limit, input arriving in pieces, then the target
// split), and the same bytes arriving in one piece must read the same.
//
// The first input byte sets the size of the pieces; the rest is what the client sends.
#include "check.hpp"
#include "http/detail/request_parser.hpp"
#include "http/detail/target.hpp"
#include "http/http.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>

namespace {

using namespace wiremap::http;
using namespace wiremap::http::detail;

struct Outcome {
  bool header_done = false;
  boost::beast::error_code error;  // the first error other than need_more
  Request request;
  std::uint64_t body_bytes = 0;
  bool complete = false;
};

// Feeds `input` `piece` bytes at a time, keeping what the parser left unread in front of the
// next piece, as the connection's input buffer does.
Outcome parse(std::string_view input, std::size_t piece) {
  Outcome out;
  RequestParser parser(out.request);
  parser.header_limit(static_cast<std::uint32_t>(Limits{}.max_header_bytes));
  parser.body_limit(boost::none);
  std::size_t begin = 0;
  std::size_t end = std::min(piece, input.size());
  while (!parser.is_done()) {
    boost::beast::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(input.data() + begin, end - begin), ec);
    begin += used;
    // In a body, an empty buffer yields nothing and no need_more: more input is wanted all the
    // same.
    const bool starved = !ec && used == 0 && begin == end;
    FUZZ_CHECK(ec || used > 0 || begin == end);  // a parser that neither reads nor asks would spin
    if (ec == boost::beast::http::error::need_more || starved) {
      if (end == input.size()) break;
      end = std::min(end + piece, input.size());
      continue;
    }
    if (ec) {
      out.error = ec;
      break;
    }
  }
  out.header_done = parser.is_header_done();
  out.body_bytes = parser.body_bytes();
  out.complete = parser.is_done();
  return out;
}

bool same_request(const Request& a, const Request& b) {
  return a.method == b.method && a.target == b.target && a.version == b.version &&
         a.headers.fields() == b.headers.fields();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wiremap::fuzz::FuzzInput in(data, size);
  const std::size_t piece = 1 + in.take<std::uint8_t>() % 64;
  const std::string_view input = in.rest();

  const Outcome pieces = parse(input, piece);
  const Outcome whole = parse(input, input.size() + 1);
  // Beast checks fields as they come only on its first look at a head; after need_more it
  // waits for the end of the head first. So input in pieces may still be waiting where the
  // whole input has failed already, but it never fails otherwise, nor reads anything else.
  if (pieces.error) FUZZ_CHECK(pieces.error == whole.error);
  if (whole.error && !pieces.error) {
    FUZZ_CHECK(!pieces.complete);
    return 0;
  }
  FUZZ_CHECK(pieces.header_done == whole.header_done);
  FUZZ_CHECK(pieces.complete == whole.complete);
  FUZZ_CHECK(pieces.body_bytes == whole.body_bytes);
  if (!whole.header_done) return 0;
  FUZZ_CHECK(same_request(pieces.request, whole.request));

  const Request& request = whole.request;
  FUZZ_CHECK(!request.method.empty() && !request.target.empty());
  FUZZ_CHECK(request.version <= 99);  // "HTTP/d.d", refused by the connection unless 1.x
  for (const auto& [name, value] : request.headers.fields()) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
  }
  FUZZ_CHECK(whole.body_bytes <= input.size());

  if (auto target = parse_target(request.target)) {
    FUZZ_CHECK(target->path.find('\0') == std::string::npos);
  }
  return 0;
}
