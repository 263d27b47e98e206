// Route choice, path cleaning and target parsing as pure functions, then the whole router over a
// live server, where the exact redirect replies are visible.
#include "http/detail/choose_route.hpp"
#include "http/detail/clean_path.hpp"
#include "http/detail/target.hpp"
#include "http/http.hpp"
#include "live_server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <mutex>
#include <random>

namespace wiremap::http {
namespace {

using detail::choose_route;
using detail::clean_path;
using detail::parse_target;
using detail::RouteChoice;

// Dot segments are recognised by their decoded text, while escapes in the segments that survive
// keep their spelling. So in "/x/.%2E/y" the middle segment counts as ".." and removes "x", giving
// "/y", yet "/%7e/x" comes back unchanged. In "/a%2Fb/../c" the ".." takes away "a%2Fb" whole,
// because the escaped slash does not split it in two.
TEST(CleanPath, CleansEscapedPaths) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/a/b", "/a/b"},
      {"/a//b", "/a/b"},
      {"//a///b//", "/a/b/"},
      {"/a/./b", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},  // never above the root
      {"/../../a", "/a"},
      {"/static/../api/data", "/api/data"},
      {"/a/b/", "/a/b/"},  // trailing slash stays
      {"/a/b/..", "/a/"},  // ends in a dot segment: a directory
      {"/a/.", "/a/"},
      {"/a%2Fb/../c", "/c"},  // %2F is data, not a separator
      {"/%7e/x", "/%7e/x"},   // escapes stay as sent
      {"/x/%2e%2e/y", "/y"},  // escaped dot segments count
      {"/x/.%2E/y", "/y"},
      {"/x/%2e/y", "/x/y"},
      {"/x/...", "/x/..."},  // three dots is a name
      {"/x/..a", "/x/..a"},
  };
  for (const auto& c : cases) {
    // The trace adds the input to a failure message. The check below does not stop the loop, so
    // one run reports every row that fails.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_path(c.in), c.out);
  }
}

TEST(ChooseRoute, FollowsTheRouteTable) {
  // The number in each expected choice is a position in this array, so reordering the patterns
  // means renumbering the rows. A pattern ending in a slash covers all that lies below it, "/"
  // takes what nothing else matches, and "/api/data" matches only itself: "/api/data/x" goes to
  // position 2, not 1.
  const std::array<std::string_view, 3> patterns{"/static/", "/api/data", "/"};
  using K = RouteChoice::Kind;
  struct Case {
    std::string_view path, query;
    // Holds the kind, the redirect location and the pattern position. Handle rows leave the
    // location empty. Redirect rows expect position 0 whichever pattern the new location would
    // match, as "/static/../api/data" shows: its location belongs to position 1.
    RouteChoice want;
  } cases[] = {
      {"/api/data", "", {K::handle, "", 1}},
      {"/api/data", "x=1", {K::handle, "", 1}},
      {"/api/data/", "", {K::handle, "", 2}},
      {"/api/data/x", "", {K::handle, "", 2}},
      {"/api%2Fdata", "", {K::handle, "", 2}},    // one segment "api/data"
      {"/ap%69/dat%61", "", {K::handle, "", 1}},  // decoded per segment
      {"/static/", "", {K::handle, "", 0}},
      {"/static/a/b.js", "", {K::handle, "", 0}},
      {"/%73tatic/x", "", {K::handle, "", 0}},
      {"/staticx", "", {K::handle, "", 2}},
      {"/favicon.ico", "", {K::handle, "", 2}},
      {"/", "", {K::handle, "", 2}},
      {"/static", "", {K::redirect, "/static/", 0}},
      {"/static", "a=1&b", {K::redirect, "/static/?a=1&b", 0}},
      {"/%73tatic", "", {K::redirect, "/%73tatic/", 0}},
      {"/a//b", "q", {K::redirect, "/a/b?q", 0}},
      {"/static/../api/data", "", {K::redirect, "/api/data", 0}},
      {"/a%20b//c", "", {K::redirect, "/a%20b/c", 0}},
      {"/a/../\\evil.example/", "", {K::redirect, "/%5Cevil.example/", 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The same text is given for both path arguments, so no row here covers a call where the two
    // differ. The whole choice is compared, so a wrong location or position fails as well as a
    // wrong kind.
    EXPECT_EQ(choose_route(patterns, c.path, c.path, c.query), c.want);
  }
  // Even with "/" in the table to take every other path, "*" matches no pattern and gets no
  // redirect. The live router turns this choice into a 400 reply.
  EXPECT_EQ(choose_route(patterns, "*", "*", "").kind, K::reject);
}

TEST(ChooseRoute, ExactPatternBeatsTheDirectoryRedirect) {
  // The exact pattern stands second on purpose: "/static/" comes first and would redirect if the
  // order of the table decided.
  const std::array<std::string_view, 2> patterns{"/static/", "/static"};
  EXPECT_EQ(choose_route(patterns, "/static", "/static", ""),
            (RouteChoice{RouteChoice::Kind::handle, "", 1}));
  // Without a "/" pattern a clean path can match nothing, which is the one way these tests reach
  // not_found.
  const std::array<std::string_view, 1> no_root{"/api/data"};
  EXPECT_EQ(choose_route(no_root, "/x", "/x", "").kind, RouteChoice::Kind::not_found);
}

// Regression (found by fuzz_route): cleaning "/a/../\evil.example/" redirected to
// "/\evil.example/", which browsers read as "//evil.example/", another host.
TEST(ChooseRoute, RedirectsNeverLeaveTheSite) {
  const std::array<std::string_view, 3> patterns{"/static/", "/api/data", "/"};
  for (std::string_view path : {"/a/../\\evil.example/", "/./\\evil.example", "/x/..//\\\\evil"}) {
    SCOPED_TRACE(path);
    RouteChoice choice = choose_route(patterns, path, path, "");
    // A path that is not redirected sends no location to a browser, so there is nothing to check
    // for it.
    if (choice.kind != RouteChoice::Kind::redirect) continue;
    EXPECT_FALSE(choice.location.starts_with("//") || choice.location.starts_with("/\\"))
        << choice.location;
  }
}

// Random paths over the characters that matter: the clean form is a fixed point, holds no empty
// or dot segment in any spelling, and no redirect leads to another redirect.
TEST(ChooseRoute, CleanPathsAreFixedPointsAndRedirectsEnd) {
  const std::array<std::string_view, 3> patterns{"/static/", "/api/data", "/"};
  // The characters allow plain and escaped dots, doubled slashes, broken escapes and the word
  // "static". Slash, dot and percent sign appear more than once, which makes them likelier to be
  // drawn.
  const std::string_view alphabet = "/./.%2eE%/static\\";
  // The fixed seed gives the same paths on each run, so a failure can be repeated.
  std::mt19937 random(20261220);
  for (int round = 0; round < 20000; ++round) {
    std::string path = "/";
    // The length is drawn once, in the loop's first clause, and adds 0 to 13 characters after the
    // leading slash.
    for (std::size_t n = random() % 14; n > 0; --n) path += alphabet[random() % alphabet.size()];
    SCOPED_TRACE(path);
    std::string clean = clean_path(path);
    // These checks end the test at the first bad path instead of reporting thousands of them.
    ASSERT_EQ(clean_path(clean), clean);
    ASSERT_EQ(clean.find("//"), std::string::npos);
    std::string_view rest(clean);
    // At the top of each pass the rest begins with a slash. For "/ab/c" the next slash is at 3, so
    // the segment is "ab" and "/c" remains; then no slash is found, "c" is checked and the rest
    // becomes empty. A trailing slash leaves "/", whose empty segment passes.
    while (!rest.empty()) {
      std::size_t end = rest.find('/', 1);
      auto segment = detail::percent_decode(rest.substr(1, end == rest.npos ? rest.npos : end - 1));
      // The random text can hold broken escapes such as "%/". A segment that does not decode
      // cannot spell a dot segment, so it passes.
      ASSERT_TRUE(!segment || (*segment != "." && *segment != ".."));
      rest.remove_prefix(end == rest.npos ? rest.size() : end);
    }
    RouteChoice choice = choose_route(patterns, path, path, "");
    // Each redirect is followed by routing its location as a new path. The bound lets hops 0 and 1
    // through and fails on a third redirect, so a loop of redirects ends the test instead of
    // hanging it.
    for (int hops = 0; choice.kind == RouteChoice::Kind::redirect; ++hops) {
      ASSERT_LT(hops, 2);
      choice = choose_route(patterns, choice.location, choice.location, "");
    }
    // The table has a "/" pattern, so the chain has to end at a handler; not_found or reject would
    // be an error here.
    ASSERT_EQ(choice.kind, RouteChoice::Kind::handle);
  }
}

TEST(ParseTarget, SplitsAndDecodes) {
  struct Case {
    // The raw path is filled only when escaping the decoded path would not give back what was
    // sent. "/%73tatic/a%20b" decodes to "/static/a b", which escapes to "/static/a%20b"; that
    // differs, so the sent form is kept. "/a%20b" survives the round trip and leaves the raw path
    // empty.
    std::string_view target, path, raw_path, query;
  } cases[] = {
      {"/", "/", "", ""},
      {"/api/data?x=1&y", "/api/data", "", "x=1&y"},
      {"/%73tatic/a%20b", "/static/a b", "/%73tatic/a%20b", ""},
      {"/a%2Fb", "/a/b", "/a%2Fb", ""},
      {"/a%20b", "/a b", "", ""},     // the default escaping: no raw path
      {"/q?a%zz", "/q", "", "a%zz"},  // the query stays raw
      {"http://example.com/api/data?x", "/api/data", "", "x"},
      {"HTTP://example.com", "/", "", ""},
      {"https://example.com?x", "/", "", "x"},
      {"*", "*", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto parsed = parse_target(c.target);
    // This must stop the test, since the lines below read through the result and a failed parse
    // has no value to read.
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->path, c.path);
    EXPECT_EQ(parsed->raw_path, c.raw_path);
    EXPECT_EQ(parsed->query, c.query);
  }
}

TEST(ParseTarget, RejectsWhatCannotBeParsed) {
  // The rows cover broken or cut escapes, an escaped zero byte, an empty target, a missing leading
  // slash, a foreign scheme, a missing host and a bare host with port. A broken escape is refused
  // in the path only: the table above accepts "/q?a%zz".
  for (std::string_view target : {"/%zz", "/%2", "/a%", "/a%00b", "", "api/data", "ftp://h/x",
                                  "http:/x", "http:///x", "example.com:443"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(parse_target(target));
  }
}

TEST(EscapePath, KeepsPathCharactersOnly) {
  // A question mark in a decoded path has to be escaped, or it would begin the query when the
  // target is read again.
  EXPECT_EQ(escape_path("/a b?"), "/a%20b%3F");
  EXPECT_EQ(escape_path("/-._~!$&'()*+,;=:@/"), "/-._~!$&'()*+,;=:@/");
  // The percent sign is escaped too, so escaping text twice changes it twice. Bytes outside ASCII
  // are escaped one by one with upper-case digits: the two bytes C3 A9 become "%C3%A9".
  EXPECT_EQ(escape_path("/%#\"<>\x7f\xc3\xa9"), "/%25%23%22%3C%3E%7F%C3%A9");
}

// The whole router on a live server: which handler ran, and the exact redirect replies.
class LiveRouter : public ::testing::Test {
 protected:
  LiveRouter() : server_(make_router()) {}

  Router make_router() {
    Router routes;
    auto named = [this](std::string name) {
      // The name is captured by value because the parameter is gone by the time a request arrives.
      // The fixture is captured by pointer, so it has to outlive the server that runs these
      // handlers.
      return [this, name](ReplyWriter& reply, const Request& request) {
        {
          // Handlers run on the server's threads while the test body reads the same field. The
          // request is stored before the reply is written, so a test that has read a reply finds
          // that request, or a later one, in last().
          std::lock_guard lock(mutex_);
          last_ = request;
        }
        reply.write(name + " " + request.path);
      };
    };
    routes.add("/static/", named("static"));
    routes.add("/api/data", named("api"));
    routes.add("/", named("root"));
    return routes;
  }

  // Returns a copy made under the lock, so the caller can examine it while handlers go on storing
  // requests.
  Request last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

  std::mutex mutex_;
  Request last_;
  // Has to stay the last member. The mutex and the stored request are then built before the server
  // starts and destroyed after it has gone, so no handler can touch them outside their lifetime.
  testing::LiveServer server_;
};

TEST_F(LiveRouter, SendsEachRequestToItsHandler) {
  struct Case {
    std::string_view method, target, body;
  } cases[] = {
      {"GET", "/api/data", "api /api/data"},
      {"GET", "/api/data?x=1", "api /api/data"},
      {"POST", "/api/data", "api /api/data"},
      {"DELETE", "/api/data", "api /api/data"},
      {"GET", "/api/data/", "root /api/data/"},
      {"GET", "/api/data/x", "root /api/data/x"},
      {"GET", "/api%2Fdata", "root /api/data"},
      {"GET", "/favicon.ico", "root /favicon.ico"},
      {"GET", "/static/app.js", "static /static/app.js"},
      {"GET", "/%73tatic/x", "static /static/x"},
      {"GET", "http://localhost:5000/api/data", "api /api/data"},
  };
  // One connection carries all the rows, so a reply with a wrong length would also upset the rows
  // after it.
  testing::RawClient client(server_.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    client.send(std::string(c.method) + " " + std::string(c.target) +
                " HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n");
    // The body shows both the handler chosen and the decoded path it was given. "/api%2Fdata"
    // gives "root /api/data": it is routed as one segment, though its decoded path looks like the
    // other pattern.
    auto reply = client.read_reply();
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, c.body);
  }
  client.get("/%73tatic/a%20b?k=v");
  Request seen = last();
  EXPECT_EQ(seen.path, "/static/a b");
  EXPECT_EQ(seen.raw_path, "/%73tatic/a%20b");
  EXPECT_EQ(seen.escaped_path(), "/%73tatic/a%20b");
  EXPECT_EQ(seen.query, "k=v");
  EXPECT_EQ(seen.target, "/%73tatic/a%20b?k=v");
  EXPECT_EQ(seen.headers.get("host"), "t");
}

TEST_F(LiveRouter, HeadRunsTheHandlerWithoutABody) {
  testing::RawClient client(server_.port());
  client.send("HEAD /api/data HTTP/1.1\r\nHost: t\r\n\r\n");
  // The argument is passed for replies to HEAD, where Content-Length counts bytes that do not
  // follow.
  auto reply = client.read_reply(true);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.get("Content-Length"), "13");  // of "api /api/data", as GET would get
  EXPECT_EQ(last().method, "HEAD");
  EXPECT_EQ(client.get("/x").body, "root /x");  // no stray body bytes came before it
}

TEST_F(LiveRouter, RedirectsUncleanPathsAndTheStaticDirectory) {
  struct Case {
    // The location carries the query as it was sent, while the HTML body escapes it for the
    // attribute: "&" becomes "&amp;" and a double quote "&#34;". The POST and PUT rows get the
    // same status with no body.
    std::string_view method, target, location, body;
  } cases[] = {
      {"GET", "/static", "/static/", "<a href=\"/static/\">Moved Permanently</a>.\n\n"},
      {"GET", "/static?a=1&b='<>\"", "/static/?a=1&b='<>\"",
       "<a href=\"/static/?a=1&amp;b=&#39;&lt;&gt;&#34;\">Moved Permanently</a>.\n\n"},
      {"GET", "/a//b", "/a/b", "<a href=\"/a/b\">Moved Permanently</a>.\n\n"},
      {"GET", "/static/../api/data", "/api/data",
       "<a href=\"/api/data\">Moved Permanently</a>.\n\n"},
      {"GET", "/x/%7e/./y?q=%20", "/x/%7e/y?q=%20",
       "<a href=\"/x/%7e/y?q=%20\">Moved Permanently</a>.\n\n"},
      {"POST", "/static", "/static/", ""},
      {"PUT", "/a/../b", "/b", ""},
  };
  testing::RawClient client(server_.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.target));
    client.send(std::string(c.method) + " " + std::string(c.target) +
                " HTTP/1.1\r\nHost: t\r\n\r\n");
    auto reply = client.read_reply();
    EXPECT_EQ(reply.status, 301u);
    EXPECT_EQ(reply.get("Location"), c.location);
    EXPECT_EQ(reply.body, c.body);
    // For "/a//b" the expected body is 39 bytes: 9 up to the opening quote, 4 of path, 2 to close
    // the tag and 24 for the rest.
    EXPECT_EQ(reply.get("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(reply.get("Content-Type"), c.method == "GET" ? "text/html; charset=utf-8" : "<none>");
  }
  client.send("HEAD /static HTTP/1.1\r\nHost: t\r\n\r\n");
  auto head = client.read_reply(true);
  EXPECT_EQ(head.status, 301u);
  EXPECT_EQ(head.get("Location"), "/static/");
  EXPECT_EQ(head.get("Content-Type"), "text/html; charset=utf-8");
  // A further request on the same connection shows that no body followed the HEAD reply.
  EXPECT_EQ(client.get("/static/").body, "static /static/");
}

TEST_F(LiveRouter, AnswersAsteriskWith400AndCloses) {
  testing::RawClient client(server_.port());
  // The target itself parses, with "*" as its path; it is the route choice that rejects it.
  client.send("OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n");
  auto reply = client.read_reply();
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, "");
  EXPECT_EQ(reply.get("Content-Length"), "0");
  EXPECT_EQ(reply.get("Connection"), "close");
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(LiveRouter, RejectsUnparsableTargetsWith400) {
  for (std::string_view target : {"/%zz", "/a%2", "/a%00", "ftp://h/x", "http:///x"}) {
    SCOPED_TRACE(target);
    // Each target needs a fresh connection because the server closes the one it answered with 400.
    testing::RawClient client(server_.port());
    client.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n\r\n");
    auto reply = client.read_reply();
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.get("Connection"), "close");
    EXPECT_TRUE(client.closed_by_server());
  }
}

}  // namespace
}  // namespace wiremap::http
