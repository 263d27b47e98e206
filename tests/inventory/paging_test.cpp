#include "inventory/detail/paging.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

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

TEST(Paging, PeeksTheNextLinkAtTheHeadOfAReply) {
  const std::string netbox =
      R"({"count":10000,"next":"https://nb/api/dcim/devices/?limit=1000&offset=1050",)"
      R"("previous":"https://nb/api/dcim/devices/?limit=1000&offset=50","results":[{"id":1}]})";
  struct Case {
    const char* why;
    std::string body;
    std::optional<std::string_view> next;
  } cases[] = {
      {"NetBox's order", netbox, "https://nb/api/dcim/devices/?limit=1000&offset=1050"},
      {"last page", R"({"count":3,"next":null,"previous":"/a","results":[]})", std::nullopt},
      {"white space around the tokens", " {\n \"next\" : \"/p?o=2\" ,\t\"results\":[]}", "/p?o=2"},
      {"key in another case", R"({"Next":"/p?o=2","results":[]})", "/p?o=2"},
      {"met twice: the later one", R"({"next":"/a","count":1,"next":"/b","results":[]})", "/b"},
      {"null after a string", R"({"next":"/a","next":null,"results":[]})", std::nullopt},
      {"only after results: not seen", R"({"results":[{"id":1}],"next":"/p?o=2"})", std::nullopt},
      {"after an object member: not seen", R"({"meta":{"x":1},"next":"/p?o=2"})", std::nullopt},
      {"escaped: left to the decoder", R"({"next":"\/p?o=2","results":[]})", std::nullopt},
      {"not a string", R"({"next":5,"results":[]})", std::nullopt},
      {"escaped key stops the glance", R"({"next":"/a","n\u0065xt":"/b"})", "/a"},
      {"an array, not an object", R"([{"next":"/p"}])", std::nullopt},
      {"HTML", "<html>maintenance</html>", std::nullopt},
      {"empty", "", std::nullopt},
      {"cut off in the link", R"({"next":"/p?o=)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(peek_next_link(c.body), c.next);
  }
}

}  // namespace
}  // namespace wiremap::inventory::detail
