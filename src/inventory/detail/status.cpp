#include "inventory/detail/status.hpp"

#include "inventory/detail/decode.hpp"

namespace wiremap::inventory::detail {
namespace {

// A "detail" is the server's text: keep a log line one readable line of bounded length, cut
// between characters.
std::string printable(std::string_view text) {
  constexpr size_t limit = 300;
  size_t keep = text.size();
  if (keep > limit) {
    keep = limit;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  }
  std::string out;
  for (char c : text.substr(0, keep)) {
    out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
  }
  if (keep < text.size()) out += "...";
  return out;
}

}  // namespace

std::string_view reason_phrase(long status) {
  switch (status) {
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Content";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

std::string status_error(long status, std::string_view body) {
  std::string text = "unexpected status " + std::to_string(status);
  if (auto reason = reason_phrase(status); !reason.empty()) {
    text += " ";
    text += reason;
  }
  if (auto detail = decode_error_detail(body); detail && !detail->empty()) {
    text += ": " + printable(*detail);
  }
  return text;
}

}  // namespace wiremap::inventory::detail
