#include "base/status_text.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace wiremap {
namespace {

TEST(StatusText, NamesRegisteredCodesOnly) {
  struct Case {
    int status;
    std::string_view phrase;
  } cases[] = {
      {100, "Continue"},
      {206, "Partial Content"},
      {304, "Not Modified"},
      {407, "Proxy Authentication Required"},
      {413, "Content Too Large"},  // RFC 9110's name, not the older "Request Entity Too Large"
      {431, "Request Header Fields Too Large"},
      {505, "HTTP Version Not Supported"},
      {306, ""},  // unused, reserved
      {599, ""},
      {0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(reason_phrase(c.status), c.phrase);
  }
}

}  // namespace
}  // namespace wiremap
