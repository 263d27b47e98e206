#include "inventory/detail/status.hpp"

#include <gtest/gtest.h>

#include <string>

namespace wiremap::inventory::detail {
namespace {

TEST(Status, NamesTheStatusAndNetBoxDetail) {
  struct Case {
    long status;
    std::string body;
    std::string text;
  } cases[] = {
      {403, R"({"detail":"Invalid v1 token"})",
       "unexpected status 403 Forbidden: Invalid v1 token"},
      {404, "<!DOCTYPE html><html><h1>Page Not Found</h1></html>",
       "unexpected status 404 Not Found"},
      {500, "", "unexpected status 500 Internal Server Error"},
      {503, R"({"detail":42})", "unexpected status 503 Service Unavailable"},
      {299 + 300, R"({"detail":"x"})", "unexpected status 599: x"},
      {400, "{\"detail\":\"two\\nlines\"}", "unexpected status 400 Bad Request: two lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(status_error(c.status, c.body), c.text);
  }
}

TEST(Status, LongDetailIsCutOnACharacterBoundary) {
  std::string detail(299, 'a');
  detail += "\xc3\xa9\xc3\xa9";  // a two-byte character straddles the cut
  std::string text = status_error(403, "{\"detail\":\"" + detail + "\"}");
  EXPECT_EQ(text, "unexpected status 403 Forbidden: " + std::string(299, 'a') + "...");
}

}  // namespace
}  // namespace wiremap::inventory::detail
