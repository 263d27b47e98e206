#include "inventory/detail/status.hpp"

#include "base/status_text.hpp"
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

// curl reports the status as a long; only three-digit codes have a phrase.
std::string_view reason_of(long status) {
  return status >= 100 && status <= 999 ? reason_phrase(static_cast<int>(status)) : "";
}

}  // namespace

std::string status_error(long status, std::string_view body) {
  std::string text = "unexpected status " + std::to_string(status);
  if (auto reason = reason_of(status); !reason.empty()) {
    text += " ";
    text += reason;
  }
  if (auto detail = decode_error_detail(body); detail && !detail->empty()) {
    text += ": " + printable(*detail);
  }
  return text;
}

}  // namespace wiremap::inventory::detail
