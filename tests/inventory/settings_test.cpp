#include "inventory/detail/settings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wiremap::inventory::detail {
namespace {

const std::string v1 = "0123456789abcdef0123456789abcdef01234567";
const std::string v2 = "nbt_4F9DAouzURLb.zjebxBPzICiPbWz0Wtx0fTL7bCKXKGTYhNzkgC2S";

struct Case {
  const char* why;
  std::optional<std::string> url;
  std::optional<std::string> token;
  std::string base_url;    // expected on success
  std::string error_head;  // expected start of the error text; empty for success
};

TEST(Settings, AcceptsAndRefuses) {
  const Case cases[] = {
      {"plain origin", "https://netbox.example.com", v1, "https://netbox.example.com", ""},
      {"one trailing slash is dropped", "https://netbox.example.com/", v1,
       "https://netbox.example.com", ""},
      {"port and path prefix", "https://nb.example.com:8443/netbox", v2,
       "https://nb.example.com:8443/netbox", ""},
      {"prefix with slash", "https://nb.example.com/netbox/", v1, "https://nb.example.com/netbox",
       ""},
      {"http to loopback v4", "http://127.0.0.1:8000", v1, "http://127.0.0.1:8000", ""},
      {"http to 127/8", "http://127.3.2.1", v1, "http://127.3.2.1", ""},
      {"http to localhost", "http://localhost:8000", v1, "http://localhost:8000", ""},
      {"http to ::1", "http://[::1]:8000", v1, "http://[::1]:8000", ""},
      {"unset URL", std::nullopt, v1, "", "NETBOX_URL is not set"},
      {"empty URL", "", v1, "", "NETBOX_URL is empty"},
      {"http off loopback", "http://netbox.example.com", v1, "",
       "NETBOX_URL \"http://netbox.example.com\" uses http://"},
      {"http to 128.0.0.1", "http://128.0.0.1", v1, "", "NETBOX_URL \"http://128.0.0.1\" uses"},
      {"not a URL", "netbox.example.com", v1, "", "NETBOX_URL \"netbox.example.com\" is not"},
      {"other scheme", "ftp://netbox.example.com", v1, "", "NETBOX_URL \"ftp://netbox"},
      {"query", "https://nb.example.com/?a=1", v1, "",
       "NETBOX_URL \"https://nb.example.com/?a=1\" must not have a query"},
      {"fragment", "https://nb.example.com/#x", v1, "",
       "NETBOX_URL \"https://nb.example.com/#x\" must not have a fragment"},
      {"two trailing slashes", "https://nb.example.com//", v1, "",
       "NETBOX_URL \"https://nb.example.com//\" must not end"},
      {"space in URL", "https://nb.example.com/a b", v1, "",
       "NETBOX_URL \"https://nb.example.com/a b\" is not"},
      {"password masked in the error", "ftp://admin:hunter2@nb.example.com", v1, "",
       "NETBOX_URL \"ftp://admin:xxxxx@nb.example.com\" is not"},
      {"unset token", "https://nb.example.com", std::nullopt, "", "NETBOX_TOKEN is not set"},
      {"empty token", "https://nb.example.com", "", "", "NETBOX_TOKEN is empty"},
      {"token with space", "https://nb.example.com", v1 + " ", "", "NETBOX_TOKEN contains"},
      {"token with newline", "https://nb.example.com", "abc\r\nX-Evil: 1", "",
       "NETBOX_TOKEN contains"},
      {"token with tab", "https://nb.example.com", "abc\tdef", "", "NETBOX_TOKEN contains"},
      {"token with non-ASCII", "https://nb.example.com", "abc\xc3\xa9", "",
       "NETBOX_TOKEN contains"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto url = c.url ? std::optional<std::string_view>(*c.url) : std::nullopt;
    auto token = c.token ? std::optional<std::string_view>(*c.token) : std::nullopt;
    auto settings = check_settings(url, token);
    if (c.error_head.empty()) {
      ASSERT_TRUE(settings) << settings.error().text;
      EXPECT_EQ(settings->base_url, c.base_url);
      EXPECT_EQ(settings->token, *c.token);
    } else {
      ASSERT_FALSE(settings);
      EXPECT_EQ(settings.error().text.substr(0, c.error_head.size()), c.error_head)
          << settings.error().text;
      if (c.token && !c.token->empty()) {
        EXPECT_EQ(settings.error().text.find(*c.token), std::string::npos);
      }
    }
  }
}

TEST(Settings, ErrorsMaskURLPasswords) {
  auto settings = check_settings("http://admin:hunter2@netbox.example.com", v1);
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().text.find("hunter2"), std::string::npos) << settings.error().text;
  EXPECT_NE(settings.error().text.find("admin:xxxxx@"), std::string::npos) << settings.error().text;
}

TEST(Settings, AuthorizationSchemeFollowsTheTokenFormat) {
  EXPECT_EQ(authorization_value(v1), "Token " + v1);
  EXPECT_EQ(authorization_value(v2), "Bearer " + v2);
}

}  // namespace
}  // namespace wiremap::inventory::detail
