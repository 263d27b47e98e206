#include "inventory/detail/paging.hpp"

#include <gtest/gtest.h>

namespace wiremap::inventory::detail {
namespace {

TEST(Paging, NextLinksGoToTheConfiguredOrigin) {
  struct Case {
    const char* why;
    const char* base;
    const char* next;
    const char* url;
  } cases[] = {
      {"plain", "https://nb.example.com",
       "https://nb.example.com/api/dcim/devices/?limit=1000&offset=1000",
       "https://nb.example.com/api/dcim/devices/?limit=1000&offset=1000"},
      {"proxy wrote http and an inner host", "https://nb.example.com",
       "http://10.0.0.5:8080/api/dcim/devices/?limit=1000&offset=1000",
       "https://nb.example.com/api/dcim/devices/?limit=1000&offset=1000"},
      {"a hostile host never gets the token", "https://nb.example.com:8443",
       "https://evil.example.net/api/dcim/cables/?offset=2000&limit=1000",
       "https://nb.example.com:8443/api/dcim/cables/?offset=2000&limit=1000"},
      {"path prefix kept as NetBox wrote it", "https://nb.example.com/netbox",
       "http://inner/netbox/api/dcim/devices/?limit=1000&offset=1000",
       "https://nb.example.com/netbox/api/dcim/devices/?limit=1000&offset=1000"},
      {"relative link", "https://nb.example.com", "/api/dcim/devices/?limit=1000&offset=1000",
       "https://nb.example.com/api/dcim/devices/?limit=1000&offset=1000"},
      {"user information of the base kept", "https://u:pw@nb.example.com",
       "http://inner/api/dcim/devices/?offset=1000",
       "https://u:pw@nb.example.com/api/dcim/devices/?offset=1000"},
      {"default page size raised, offset kept", "https://nb.example.com",
       "https://nb.example.com/api/dcim/devices/?limit=50&offset=50",
       "https://nb.example.com/api/dcim/devices/?limit=1000&offset=50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto url = next_page_url(c.base, c.next);
    ASSERT_TRUE(url) << url.error().text;
    EXPECT_EQ(*url, c.url);
  }
}

TEST(Paging, BadNextLinkFails) {
  auto url = next_page_url("https://nb.example.com", "https://bad host/?offset=5");
  ASSERT_FALSE(url);
  EXPECT_TRUE(url.error().text.starts_with("bad \"next\" link")) << url.error().text;
}

TEST(Paging, RaisesSmallLimitsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"limit=50&offset=50", "limit=1000&offset=50"},
      {"offset=50&limit=50", "offset=50&limit=1000"},
      {"limit=999", "limit=1000"},
      {"limit=1000&offset=1000", "limit=1000&offset=1000"},
      {"limit=5000", "limit=5000"},  // the server caps it; we do not lower it
      {"limit=0&offset=3", "limit=1000&offset=3"},
      {"limit=abc", "limit=abc"},
      {"site=dm-buffalo&limit=50&offset=100&brief=1",
       "site=dm-buffalo&limit=1000&offset=100&brief=1"},
      {"xlimit=5&offset=1", "xlimit=5&offset=1"},
      {"offset=50", "offset=50"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(raise_limit(c.in), c.out);
  }
}

}  // namespace
}  // namespace wiremap::inventory::detail
