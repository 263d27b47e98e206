// The client against the stand-in NetBox over real HTTPS on loopback.
#include "inventory/detail/client.hpp"

#include "inventory/detail/decode.hpp"
#include "inventory/detail/fetch.hpp"
#include "inventory/inventory.hpp"
#include "standin.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace wiremap::inventory::detail {
namespace {

using testing::StandIn;
using namespace std::chrono_literals;

ClientOptions options_for(const StandIn& standin) {
  ClientOptions options;
  options.trust.ca_file = standin.ca_path;
  options.user_agent = "wiremap/test";
  return options;
}

Result<std::vector<Device>> devices(Client& client, const Settings& settings) {
  return fetch_list<Device>(client, settings, "/api/dcim/devices",
                            [](std::string_view body) { return decode_devices(body); });
}

// The stand-in's log of requests, read through the client itself.
boost::json::array log_of(Client& client, const StandIn& standin) {
  // This read is not part of the counts the tests expect, such as 5, 3 and 10; those cover the
  // list's own requests.
  auto reply = client.get({standin.url + "/_standin/log", {}});
  // EXPECT, because gtest's ASSERT macros need a function that returns void. After a failed read
  // the empty array makes a caller's size check fail as well.
  EXPECT_TRUE(reply) << reply.error().text;
  if (!reply) return {};
  return boost::json::parse(reply->body).as_array();
}

// A header that was not sent reads as an empty string, so comparing with "" states that the client
// left it out. The lookup is exact, hence the lower-case names.
std::string header(const boost::json::value& request, const char* name) {
  const auto& headers = request.at("headers").as_object();
  auto it = headers.find(name);
  return it == headers.end() ? "" : std::string(it->value().as_string());
}

std::string field(const boost::json::value& request, const char* name) {
  return std::string(request.at(name).as_string());
}

// 2100 devices take four pages: 50 on the first, 1000 on each of the next two, and the remaining
// 50 on the last. With the redirect in front that makes five requests.
TEST(Client, ReadsEveryPageInOrder) {
  StandIn standin({"--devices", "2100", "--cables", "1", "--vms", "0"});
  Client client(options_for(standin));
  auto list = devices(client, {standin.url, standin.token});
  ASSERT_TRUE(list) << list.error().text;
  ASSERT_EQ(list->size(), 2100u);
  // IDs run from 1 without gaps, so a page lost, repeated or joined in the wrong order shows at
  // its first record.
  for (size_t i = 0; i < list->size(); ++i) ASSERT_EQ((*list)[i].ID, static_cast<int64_t>(i + 1));

  // The fixed path first, its trailing-slash redirect, then the pages at 1000 a time.
  auto log = log_of(client, standin);
  // Must stop the test on a mismatch: the loop below runs to log.size() and would read past the
  // five expected rows if the client had sent more.
  ASSERT_EQ(log.size(), 5u);
  const std::pair<const char*, const char*> expected[] = {
      {"/api/dcim/devices", ""},
      {"/api/dcim/devices/", ""},
      {"/api/dcim/devices/", "limit=1000&offset=50"},
      {"/api/dcim/devices/", "limit=1000&offset=1050"},
      {"/api/dcim/devices/", "limit=1000&offset=2050"},
  };
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(field(log[i], "path"), expected[i].first);
    EXPECT_EQ(field(log[i], "query"), expected[i].second);
    EXPECT_EQ(header(log[i], "authorization"), "Token " + standin.token);
    EXPECT_EQ(header(log[i], "accept-encoding"), "gzip");
    EXPECT_EQ(header(log[i], "user-agent"), "wiremap/test");
  }
  EXPECT_EQ(header(log[0], "referer"), "");
  EXPECT_EQ(header(log[1], "referer"), standin.url + "/api/dcim/devices");
  EXPECT_EQ(header(log[2], "referer"), "");  // a new page is a new request, not a redirect
}

// The next page is asked for before a page is decoded, from a glance at its head; the decoded
// "next" decides. Here the head names one page and a later "next" another: the records must come
// from the page the decoded link names.
TEST(Client, NextPageAskedForEarlyIsDroppedWhenTheDecodedLinkDiffers) {
  // The planted body is served once, so later requests get real pages. Its head offers offset=900,
  // which would bring devices 901 to 1200; its last next offers offset=1100, which brings 1101 to
  // 1200.
  StandIn standin({"--devices", "1200", "--faults",
                   R"({"/api/dcim/devices/": {"times": 1, "body": )"
                   R"("{\"next\": \"/api/dcim/devices/?limit=1000&offset=900\", )"
                   R"(\"results\": [{\"id\": 7}], )"
                   R"(\"next\": \"/api/dcim/devices/?limit=1000&offset=1100\"}"}})"});
  Client client(options_for(standin));
  auto list = devices(client, {standin.url, standin.token});
  ASSERT_TRUE(list) << list.error().text;
  // One planted record and 100 devices make 101. Had the page at 900 been kept, there would be 301
  // records and the second would be device 901.
  ASSERT_EQ(list->size(), 101u);
  EXPECT_EQ(list->front().ID, 7);
  EXPECT_EQ((*list)[1].ID, 1101);
  EXPECT_EQ(list->back().ID, 1200);
}

// A page that fails to decode ends the list at once, even while the page its head names is slow
// to come: that request is dropped, not waited for.
TEST(Client, PageAskedForEarlyIsDroppedWhenItsPredecessorFails) {
  // The string id makes the first page fail to decode, while the page its head names is held back
  // for 30 s.
  StandIn standin({"--devices", "60", "--faults", R"({
      "/api/dcim/devices/": {"times": 1,
          "body": "{\"next\": \"/api/dcim/slow/\", \"results\": [{\"id\": \"7\"}]}"},
      "/api/dcim/slow/": {"delay": 30}})"});
  Client client(options_for(standin));
  auto started = std::chrono::steady_clock::now();
  auto list = devices(client, {standin.url, standin.token});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text,
            "GET " + standin.url +
                "/api/dcim/devices/: decode reply: json: cannot unmarshal string into field "
                "\"results[0].id\" of type int64");
  // Well under the 30 s delay, so waiting for the slow page would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The client is whole afterwards.
  auto again = devices(client, {standin.url, standin.token});
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->size(), 60u);
}

TEST(Client, NextLinksNamingAnotherOriginComeToTheConfiguredOne) {
  StandIn standin({"--devices", "120", "--link-base", "http://netbox-internal:8000"});
  Client client(options_for(standin));
  auto list = devices(client, {standin.url, standin.token});
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(list->size(), 120u);
  EXPECT_EQ(log_of(client, standin).size(), 3u);
}

TEST(Client, V2TokensGoUnderTheBearerScheme) {
  StandIn standin({"--devices", "3"});
  Client client(options_for(standin));
  const std::string v2 = "nbt_wm7Test0Key1.Zq9sTestSecretForTheStandInOnly000000000x";
  auto list = devices(client, {standin.url, v2});
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(list->size(), 3u);
  EXPECT_EQ(header(log_of(client, standin).back(), "authorization"), "Bearer " + v2);
}

// Each row starts its own stand-in with its faults; `expected` is the error text with {url}
// standing for the stand-in's origin (a trailing '*' allows any ending).
struct FailureCase {
  const char* why;
  // JSON for --faults, keyed by request path; {} plants nothing.
  std::string faults;
  std::function<void(Limits&)> limits;
  std::string expected;
  std::string token = "";  // empty: the stand-in's own
};

// Fills in the origin first and looks for the '*' afterwards. A pattern without '*' must equal the
// whole text, so even a word added to an error message breaks the match.
bool matches(const std::string& text, std::string pattern, const std::string& url) {
  // Replaces every occurrence, since the next-link row has two. Each search restarts at the front,
  // so the loop ends only if the URL does not contain {url} itself; 5 is the length of that mark.
  for (size_t at; (at = pattern.find("{url}")) != std::string::npos;) pattern.replace(at, 5, url);
  if (pattern.ends_with('*')) {
    pattern.pop_back();
    return text.starts_with(pattern);
  }
  return text == pattern;
}

TEST(Client, FailuresNameWhatFailed) {
  auto none = [](Limits&) {};
  // After the redirect the failing request has the trailing slash, and the errors show it; the
  // redirect limit instead names the URL the chain began with. /redirect/8 needs one hop more than
  // NineRedirectsAreFollowed and so runs out. In the next-link row the foreign host is first
  // brought to the configured origin, and the second page then links to itself. The oversize row
  // asks for 3000000 bytes against a cap of 1048576.
  const FailureCase cases[] = {
      {"wrong token", "{}", none,
       "GET {url}/api/dcim/devices/: unexpected status 403 Forbidden: Invalid v1 token",
       "ffffffffffffffffffffffffffffffffffffffff"},
      {"HTML error page",
       R"({"/api/dcim/devices/": {"status": 404, "body": "<html><h1>Not Found</h1></html>",
           "content_type": "text/html"}})",
       none, "GET {url}/api/dcim/devices/: unexpected status 404 Not Found"},
      {"server error with NetBox detail",
       R"({"/api/dcim/devices/": {"status": 500, "body": {"detail": "database is down"}}})", none,
       "GET {url}/api/dcim/devices/: unexpected status 500 Internal Server Error: database is "
       "down"},
      {"200 that is not JSON",
       R"({"/api/dcim/devices/": {"status": 200, "body": "<html>maintenance</html>"}})", none,
       "GET {url}/api/dcim/devices/: decode reply: *"},
      {"ten requests are not enough",
       R"({"/api/dcim/devices": {"redirect": "/redirect/8/api/dcim/devices/"}})", none,
       "GET {url}/api/dcim/devices: stopped after 10 redirects"},
      {"redirect loop", R"({"/api/dcim/devices": {"redirect": "/api/dcim/devices"}})", none,
       "GET {url}/api/dcim/devices: stopped after 10 redirects"},
      {"unparseable Location", R"({"/api/dcim/devices": {"redirect": "https://bad host/"}})", none,
       "GET {url}/api/dcim/devices: redirect to a bad Location: *"},
      {"next link loop",
       R"({"/api/dcim/devices/": {"next": "https://elsewhere/api/dcim/devices/?limit=1000&offset=50"}})",
       none,
       "GET {url}/api/dcim/devices/?limit=1000&offset=50: \"next\" link repeats an earlier page: "
       "{url}/api/dcim/devices/?limit=1000&offset=50"},
      {"corrupt gzip", R"({"/api/dcim/devices/": {"corrupt_gzip": true}})", none,
       "GET {url}/api/dcim/devices/: read reply: bad gzip data: *"},
      {"reset mid-body", R"({"/api/dcim/devices/": {"reset_after": 100}})", none,
       "GET {url}/api/dcim/devices/: read reply: *"},
      {"stall mid-body", R"({"/api/dcim/devices/": {"stall_after": 100}})",
       [](Limits& l) { l.stall = 2s; }, "GET {url}/api/dcim/devices/: read reply: no data for 2 s"},
      {"no reply in time", R"({"/api/dcim/devices/": {"delay": 10}})",
       [](Limits& l) { l.total = 2s; },
       "GET {url}/api/dcim/devices/: read reply: no complete reply within 2 s"},
      {"reply past the size cap, small on the wire",
       R"({"/api/dcim/devices/": {"oversize": 3000000}})",
       [](Limits& l) { l.max_reply_bytes = 1 << 20; },
       "GET {url}/api/dcim/devices/: read reply: larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    StandIn standin({"--devices", "60", "--faults", c.faults});
    auto options = options_for(standin);
    // Has to come before the client is built from these options.
    c.limits(options.limits);
    Client client(options);
    std::string token = c.token.empty() ? standin.token : c.token;
    auto started = std::chrono::steady_clock::now();
    auto list = devices(client, {standin.url, token});
    ASSERT_FALSE(list);
    const std::string& text = list.error().text;
    EXPECT_TRUE(matches(text, c.expected, standin.url)) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << text;
    // Every case is bounded at 2 s or less; the slack is for sanitizer builds on a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  }
}

// Starting the chain at 7 gives nine redirects and a tenth request that reaches the list, the most
// the limit allows. All three devices fit on that page, so no page request follows.
TEST(Client, NineRedirectsAreFollowed) {
  StandIn standin({"--devices", "3", "--faults",
                   R"({"/api/dcim/devices": {"redirect": "/redirect/7/api/dcim/devices/"}})"});
  Client client(options_for(standin));
  auto list = devices(client, {standin.url, standin.token});
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(log_of(client, standin).size(), 10u);
}

TEST(Client, TokenStaysWithTheFirstHost) {
  // localhost is the same server under another name, so another host to the client.
  StandIn other({"--devices", "3"});
  std::string elsewhere = "https://localhost:" + other.port + "/api/dcim/devices/";
  StandIn first({"--devices", "3", "--faults",
                 R"({"/api/dcim/devices": {"redirect": ")" + elsewhere + R"("}})"});
  // Trust both stand-ins' CAs, in a file of this stand-in's own directory: a fixed name in the
  // shared temporary directory lets test runs side by side overwrite each other's.
  std::string both = std::filesystem::path(first.ca_path).replace_filename("two-cas.pem");
  // A PEM file may hold several certificates, so joining the two files is enough. The quotes keep
  // paths with spaces whole.
  ASSERT_EQ(
      std::system(("cat '" + first.ca_path + "' '" + other.ca_path + "' > '" + both + "'").c_str()),
      0);
  auto options = options_for(first);
  // Without the second CA the redirect would end in a handshake error and never show which headers
  // were sent.
  options.trust.ca_file = both;
  Client client(options);
  auto list = devices(client, {first.url, first.token});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text, "GET " + elsewhere +
                                   ": unexpected status 403 Forbidden: Authentication "
                                   "credentials were not provided.");
  auto log = log_of(client, other);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(header(log[0], "authorization"), "");
  // The referer crosses to the other host although the token does not.
  EXPECT_EQ(header(log[0], "referer"), first.url + "/api/dcim/devices");
}

// Port 0 in the zeroed address lets the kernel pick a free port. getsockname reads it back, and
// closing the socket leaves a port that refuses connections.
TEST(Client, ConnectionRefused) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  close(s);  // nothing listens there now
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  Client client(ClientOptions{});
  auto list = devices(client, {url, "0123456789abcdef0123456789abcdef01234567"});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text, "GET " + url + "/api/dcim/devices: connect: connection refused");
}

TEST(Client, UntrustedCertificateFails) {
  StandIn standin({"--devices", "3"});
  Client client(ClientOptions{});  // the system's roots only
  auto list = devices(client, {standin.url, standin.token});
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().text.starts_with(
      "GET " + standin.url + "/api/dcim/devices: TLS handshake: server certificate not trusted"))
      << list.error().text;
}

TEST(Client, SilentServerFailsTheHandshakeInTime) {
  // The kernel completes TCP connections to a listening socket that never accepts; no TLS
  // handshake ever starts.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening is what makes connects succeed here; without it the client would be refused instead
  // of stalling in the handshake.
  ASSERT_EQ(listen(s, 8), 0);
  socklen_t size = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
  std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  ClientOptions options;
  options.limits.handshake = 1s;
  Client client(options);
  auto started = std::chrono::steady_clock::now();
  auto list = devices(client, {url, "0123456789abcdef0123456789abcdef01234567"});
  auto took = std::chrono::steady_clock::now() - started;
  // Closed ahead of the assertions, since a failed ASSERT returns at once and would leave the
  // socket open.
  close(s);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text,
            "GET " + url + "/api/dcim/devices: TLS handshake: timed out after 1 s");
  EXPECT_LT(took, 3s);
}

TEST(Client, ProxyCarriesTheRequestsUnlessNoProxyNamesTheHost) {
  StandIn standin({"--devices", "60", "--proxy"});
  auto options = options_for(standin);
  options.proxy.url = standin.proxy;
  {
    // Only the proxy knows the name netbox.test, so success means the proxy was used.
    Client client(options);
    auto list = devices(client, {"https://netbox.test:" + standin.port, standin.token});
    ASSERT_TRUE(list) << list.error().text;
    EXPECT_EQ(list->size(), 60u);
  }
  options.proxy.no_proxy = "localhost,127.0.0.1";
  Client client(options);
  // This read goes to standin.url as well, so it too is exempt from the proxy and adds no tunnel
  // of its own.
  auto tunnels = [&] {
    auto reply = client.get({standin.url + "/_standin/tunnels", {}});
    EXPECT_TRUE(reply) << reply.error().text;
    return reply ? boost::json::parse(reply->body).as_array() : boost::json::array{};
  };
  auto before = tunnels();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(field(before[0], "method"), "CONNECT");
  EXPECT_EQ(field(before[0], "target"), "netbox.test:" + standin.port);
  EXPECT_EQ(header(before[0], "authorization"), "");  // the token only inside the tunnel
  auto list = devices(client, {standin.url, standin.token});
  ASSERT_TRUE(list) << list.error().text;
  EXPECT_EQ(tunnels().size(), before.size());
}

// Eight threads fetch three pages each, of 50, 1000 and 450 devices, through one client. Mixed-up
// replies would show as a wrong size or last ID.
TEST(Client, ConcurrentRequestsShareOneClient) {
  StandIn standin({"--devices", "1500"});
  Client client(options_for(standin));
  constexpr int threads = 8;
  // Sized up front, so each worker writes to a slot of its own and the vector never moves. A slot
  // that no worker filled fails with "not run".
  std::vector<Result<std::vector<Device>>> results(threads, fail("not run"));
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) {
    // i is captured by value, because the loop changes it while the worker runs.
    workers.emplace_back([&, i] { results[i] = devices(client, {standin.url, standin.token}); });
  }
  // The results may be read only after the joins, and a std::thread destroyed while joinable ends
  // the program.
  for (auto& w : workers) w.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text;
    ASSERT_EQ(r->size(), 1500u);
    EXPECT_EQ(r->back().ID, 1500);
  }
}

// An upper-case variable wins only if it holds text. Set but empty counts as unset, so the third
// row falls through to the lower-case one.
TEST(Environment, ProxyVariablesPreferUpperCase) {
  struct Case {
    const char* upper;
    const char* lower;
    const char* chosen;
  } cases[] = {
      {"http://upper:3128", "http://lower:3128", "http://upper:3128"},
      {nullptr, "http://lower:3128", "http://lower:3128"},
      {"", "http://lower:3128", "http://lower:3128"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    auto put = [](const char* name, const char* value) {
      // setenv takes no null, so a null value removes the variable; the 1 overwrites what the row
      // before left.
      value ? setenv(name, value, 1) : unsetenv(name);
    };
    put("HTTPS_PROXY", c.upper);
    put("https_proxy", c.lower);
    // Both pairs get the same values, so one table checks the choice for url and for no_proxy.
    put("NO_PROXY", c.upper);
    put("no_proxy", c.lower);
    auto proxy = proxy_from_environment();
    EXPECT_EQ(proxy.url, c.chosen);
    EXPECT_EQ(proxy.no_proxy, c.chosen);
  }
  // Clears the variables for tests that run later in the same process.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy"}) unsetenv(name);
}

TEST(Inventory, GetsTheThreeListsWithTheInstalledSettings) {
  StandIn standin({"--devices", "130", "--cables", "70", "--vms", "55"});
  // The shared client reads its trust anchors once, at its first use.
  setenv("SSL_CERT_FILE", standin.ca_path.c_str(), 1);
  // The trailing slash tests that a base URL written with one still works.
  setenv("NETBOX_URL", (standin.url + "/").c_str(), 1);
  setenv("NETBOX_TOKEN", standin.token.c_str(), 1);
  auto settings = settings_from_environment();
  ASSERT_TRUE(settings) << settings.error().text;
  // The Get calls take no arguments, so they rely on these settings being installed first.
  use_settings(*settings);
  auto d = GetDevices();
  auto c = GetCables();
  auto v = GetVMs();
  ASSERT_TRUE(d && c && v);
  EXPECT_EQ(d->size(), 130u);
  ASSERT_EQ(c->size(), 70u);
  EXPECT_EQ(v->size(), 55u);
  // A circuit termination (no device) cabled to a router's interface.
  auto circuit = std::find_if(c->begin(), c->end(), [](const Cable& cable) {
    // ID 0 stands for no device; at(0) throws if a cable has no A end.
    return cable.ATerminations.at(0).Object.Device.ID == 0;
  });
  ASSERT_NE(circuit, c->end());
  EXPECT_EQ(circuit->ATerminations.at(0).Object.Device.Name, "");
  EXPECT_NE(circuit->BTerminations.at(0).Object.Device.Name, "");
  // VM 1 has no host.
  EXPECT_EQ((*v)[0].Device.ID, 0);
  EXPECT_NE((*v)[1].Device.Name, "");
}

}  // namespace
}  // namespace wiremap::inventory::detail
