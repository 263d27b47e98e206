#include "inventory/detail/url.hpp"

#include <gtest/gtest.h>

namespace wiremap::inventory::detail {
namespace {

TEST(Url, RedactsPasswords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://admin:hunter2@nb.example.com/api/", "https://admin:xxxxx@nb.example.com/api/"},
      {"https://admin@nb.example.com/api/", "https://admin@nb.example.com/api/"},
      {"https://nb.example.com/api/?next=a@b:c", "https://nb.example.com/api/?next=a@b:c"},
      {"https://a:p@ss@nb.example.com:8443", "https://a:xxxxx@nb.example.com:8443"},
      {"nb.example.com", "nb.example.com"},
      {"a b://user:pw@host", "a b://user:xxxxx@host"},  // not a URL, masked all the same
      // An unencoded "/", "?" or "#" in the password ends the authority early.
      {"https://admin:pa/ss@nb.example.com", "https://admin:xxxxx@nb.example.com"},
      {"https://admin:pa?ss@nb.example.com/api", "https://admin:xxxxx@nb.example.com/api"},
      {"https://admin:pa#ss@nb.example.com", "https://admin:xxxxx@nb.example.com"},
      {"https://nb.example.com:8443/x?next=a@b", "https://nb.example.com:8443/x?next=a@b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(redact_url(c.in), c.out);
  }
}

TEST(Url, RefererDropsUserInformationAndFragment) {
  EXPECT_EQ(referer_form("https://admin:pw@nb.example.com/api/?a=1#top"),
            "https://nb.example.com/api/?a=1");
}

TEST(Url, LoopbackHosts) {
  struct Case {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.255.0.9", true},
      {"localhost", true},
      {"LocalHost.", true},
      {"[::1]", true},
      {"[::ffff:127.0.0.1]", true},
      {"128.0.0.1", false},
      {"126.255.255.255", false},
      {"localhost.example.com", false},
      {"[::2]", false},
      {"10.0.0.1", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(is_loopback_host(c.host), c.loopback);
  }
}

TEST(Url, SameHostOrSubdomain) {
  EXPECT_TRUE(is_same_or_subdomain("nb.example.com", "nb.example.com"));
  EXPECT_TRUE(is_same_or_subdomain("NB.Example.com", "nb.example.com"));
  EXPECT_TRUE(is_same_or_subdomain("api.nb.example.com", "nb.example.com"));
  EXPECT_FALSE(is_same_or_subdomain("evilnb.example.com", "nb.example.com"));
  EXPECT_FALSE(is_same_or_subdomain("example.com", "nb.example.com"));
  EXPECT_FALSE(is_same_or_subdomain("nb.example.com.evil.net", "nb.example.com"));
}

TEST(Url, ResolvesReferences) {
  const char* base = "https://nb.example.com:8443/api/dcim/devices?x=1";
  struct Case {
    const char* reference;
    const char* resolved;  // nullptr: an error
  } cases[] = {
      {"/api/dcim/devices/", "https://nb.example.com:8443/api/dcim/devices/"},
      {"devices/", "https://nb.example.com:8443/api/dcim/devices/"},
      {"../x", "https://nb.example.com:8443/api/x"},
      {"?limit=5", "https://nb.example.com:8443/api/dcim/devices?limit=5"},
      {"//other.example.com/p", "https://other.example.com/p"},
      {"http://10.0.0.5:8080/api/", "http://10.0.0.5:8080/api/"},
      {"ftp://nb.example.com/", nullptr},
      {"https://exa mple.com/", nullptr},
      {"https://nb.example.com:99999/", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    auto r = resolve_reference(base, c.reference);
    if (c.resolved) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(*r, c.resolved);
    } else {
      EXPECT_FALSE(r);
    }
  }
}

}  // namespace
}  // namespace wiremap::inventory::detail
