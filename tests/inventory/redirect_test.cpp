#include "inventory/detail/redirect.hpp"

#include <gtest/gtest.h>

namespace wiremap::inventory::detail {
namespace {

struct Case {
  const char* why;
  const char* from;  // the URL the redirect answers
  long status;
  std::optional<std::string> location;
  const char* to;  // nullptr: the reply is final
  bool with_authorization;
  std::optional<std::string> referer;
};

// The first request went to nb.example.com.
TEST(Redirect, Decisions) {
  const Case cases[] = {
      {"NetBox's trailing slash", "https://nb.example.com/api/dcim/devices", 301,
       "/api/dcim/devices/", "https://nb.example.com/api/dcim/devices/", true,
       "https://nb.example.com/api/dcim/devices"},
      {"every redirect status", "https://nb.example.com/a", 302, "/b", "https://nb.example.com/b",
       true, "https://nb.example.com/a"},
      {"303", "https://nb.example.com/a", 303, "/b", "https://nb.example.com/b", true,
       "https://nb.example.com/a"},
      {"307", "https://nb.example.com/a", 307, "/b", "https://nb.example.com/b", true,
       "https://nb.example.com/a"},
      {"308", "https://nb.example.com/a", 308, "/b", "https://nb.example.com/b", true,
       "https://nb.example.com/a"},
      {"not a redirect status", "https://nb.example.com/a", 300, "/b", nullptr, false,
       std::nullopt},
      {"200 with a Location", "https://nb.example.com/a", 200, "/b", nullptr, false, std::nullopt},
      {"redirect without Location is final", "https://nb.example.com/a", 302, std::nullopt, nullptr,
       false, std::nullopt},
      {"subdomain keeps the token", "https://nb.example.com/a", 302, "https://api.nb.example.com/b",
       "https://api.nb.example.com/b", true, "https://nb.example.com/a"},
      {"another host loses it", "https://nb.example.com/a", 302, "https://evil.example.net/b",
       "https://evil.example.net/b", false, "https://nb.example.com/a"},
      {"a look-alike host loses it", "https://nb.example.com/a", 302, "https://xnb.example.com/b",
       "https://xnb.example.com/b", false, "https://nb.example.com/a"},
      {"the parent domain loses it", "https://nb.example.com/a", 302, "https://example.com/b",
       "https://example.com/b", false, "https://nb.example.com/a"},
      {"another port of the same host keeps it", "https://nb.example.com/a", 302,
       "https://nb.example.com:8443/b", "https://nb.example.com:8443/b", true,
       "https://nb.example.com/a"},
      {"HTTPS to HTTP: no token in clear, no Referer", "https://nb.example.com/a", 302,
       "http://nb.example.com/b", "http://nb.example.com/b", false, std::nullopt},
      {"user information stays out of the Referer", "https://u:pw@nb.example.com/a#f", 302, "/b",
       "https://u:pw@nb.example.com/b", true, "https://nb.example.com/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Hop current{c.from, true, std::nullopt};
    auto next =
        follow_redirect(current, "nb.example.com", c.status,
                        c.location ? std::optional<std::string_view>(*c.location) : std::nullopt);
    ASSERT_TRUE(next) << next.error().text;
    if (!c.to) {
      EXPECT_FALSE(*next);
      continue;
    }
    ASSERT_TRUE(*next);
    EXPECT_EQ((*next)->url, c.to);
    EXPECT_EQ((*next)->with_authorization, c.with_authorization);
    EXPECT_EQ((*next)->referer, c.referer);
  }
}

TEST(Redirect, PlainHttpOnLoopbackKeepsTheToken) {
  Hop current{"http://127.0.0.1:8000/api/dcim/devices", true, std::nullopt};
  auto next = follow_redirect(current, "127.0.0.1", 301, "/api/dcim/devices/");
  ASSERT_TRUE(next && *next);
  EXPECT_TRUE((*next)->with_authorization);
  EXPECT_EQ((*next)->referer, "http://127.0.0.1:8000/api/dcim/devices");
}

TEST(Redirect, UnparseableLocationFails) {
  Hop current{"https://nb.example.com/a", true, std::nullopt};
  for (const char* location : {"https://bad host/", "ftp://nb.example.com/", "https://:0/x",
                               "https://nb.example.com:70000/"}) {
    SCOPED_TRACE(location);
    auto next = follow_redirect(current, "nb.example.com", 302, location);
    ASSERT_FALSE(next);
    EXPECT_TRUE(next.error().text.starts_with("redirect to a bad Location")) << next.error().text;
  }
}

}  // namespace
}  // namespace wiremap::inventory::detail
