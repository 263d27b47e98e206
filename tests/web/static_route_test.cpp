#include "web/static_route.hpp"

#include "../http/live_server.hpp"
#include "../http/recording_reply.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace wiremap::web {
namespace {

namespace fs = std::filesystem;
using http::testing::RecordingReply;

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Runs each test in a fresh working directory holding static/ and, beside it, secret.txt.
class StaticRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "wiremap-static-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "static" / "js");
    write_file(dir_ / "static" / "js" / "app.js", "draw();\n");
    write_file(dir_ / "static" / "sp ace.css", "p{}\n");
    write_file(dir_ / "secret.txt", "SECRET\n");
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  // Serves one request and returns the reply together with what went to standard output.
  std::pair<RecordingReply, std::string> serve(std::string path, std::string raw_path = "") {
    http::Request request;
    request.method = "GET";
    request.path = std::move(path);
    request.raw_path = std::move(raw_path);
    RecordingReply reply;
    ::testing::internal::CaptureStdout();
    ServeStatic(reply, request);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {std::move(reply), std::move(out)};
  }

  fs::path dir_;
  fs::path previous_;
};

TEST_F(StaticRouteTest, ServesTheStaticDirectoryAndLogsEachRequest) {
  struct Row {
    const char* why;
    std::string path;
    std::string raw_path;
    int status;
    std::string body;
  };
  const Row rows[] = {
      {"a file", "/static/js/app.js", "", 200, "draw();\n"},
      {"an escaped path of its own is shortened too", "/static/sp ace.css", "/static/sp%20ace.css",
       200, "p{}\n"},
      {"missing", "/static/missing.js", "", 404, "404 page not found\n"},
      {"index.html goes to ./", "/static/index.html", "", 301, ""},
      {"a directory without its slash", "/static/js", "", 301, ""},
      {"the escaped path lacks the prefix", "/static/js/app.js", "/%73tatic/js/app.js", 404,
       "404 page not found\n"},
      {"the decoded path lacks the prefix", "/other/js/app.js", "", 404, "404 page not found\n"},
      {"dot segments stay inside static", "/static/../secret.txt", "", 404, "404 page not found\n"},
      {"so do escaped ones the router passed on", "/static/%2e%2e/secret.txt", "", 404,
       "404 page not found\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.why) + ": " + row.path);
    const auto [reply, out] = serve(row.path, row.raw_path);
    EXPECT_EQ(out, "Serving static file\n");
    EXPECT_EQ(reply.final_status(), row.status);
    EXPECT_EQ(reply.body, row.body);
    EXPECT_EQ(reply.ignored_statuses, 0);
    if (row.status == 404) {
      EXPECT_EQ(reply.field("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(reply.field("X-Content-Type-Options"), "nosniff");
    }
  }
}

TEST_F(StaticRouteTest, StaticRootListsOrServesItsIndex) {
  auto [listing, out] = serve("/static/");
  EXPECT_EQ(listing.final_status(), 200);
  EXPECT_NE(listing.body.find("<a href=\"js/\">js/</a>\n"), std::string::npos) << listing.body;

  write_file(dir_ / "static" / "index.html", "<p>home</p>\n");
  auto [index, out2] = serve("/static/");
  EXPECT_EQ(index.body, "<p>home</p>\n");
}

TEST_F(StaticRouteTest, RootIsResolvedAgainstTheWorkingDirectoryOfEachRequest) {
  EXPECT_EQ(serve("/static/js/app.js").first.final_status(), 200);
  fs::create_directories(dir_ / "elsewhere" / "static" / "js");
  write_file(dir_ / "elsewhere" / "static" / "js" / "app.js", "other();\n");
  fs::current_path(dir_ / "elsewhere");
  EXPECT_EQ(serve("/static/js/app.js").first.body, "other();\n");
}

// Behind the real router and server: how each spelling of a path arrives, and what it gets.
TEST_F(StaticRouteTest, AnswersThroughTheRouterAsABrowserSeesIt) {
  http::Router routes;
  routes.add("/static/", ServeStatic);
  routes.add("/", [](http::ReplyWriter& reply, const http::Request&) { reply.write("root\n"); });
  http::testing::LiveServer server(routes);
  http::testing::RawClient client(server.port());

  struct Row {
    const char* why;
    const char* target;
    unsigned status;
    std::string body;
    std::string location = "";
  };
  const Row rows[] = {
      {"a file", "/static/js/app.js", 200, "draw();\n"},
      {"an escaped space", "/static/sp%20ace.css", 200, "p{}\n"},
      {"an escaped slash is a slash to the file service", "/static/js%2Fapp.js", 200, "draw();\n"},
      {"the router sends an escaped prefix here, which refuses it", "/%73tatic/js/app.js", 404,
       "404 page not found\n"},
      {"a dot segment hidden in one segment stays inside", "/static/..%2Fsecret.txt", 404,
       "404 page not found\n"},
      {"index.html", "/static/index.html?v=1", 301, "", "./?v=1"},
      {"a directory", "/static/js", 301, "", "js/"},
  };
  ::testing::internal::CaptureStdout();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.why) + ": " + row.target);
    const auto reply = client.get(row.target);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_EQ(reply.body, row.body);
    if (!row.location.empty()) {
      EXPECT_EQ(reply.get("Location"), row.location);
    }
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::string expected;
  for (std::size_t i = 0; i < std::size(rows); ++i) expected += "Serving static file\n";
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace wiremap::web
