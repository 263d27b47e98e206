// The page route over a recording writer (what it logs, which status, which bytes) and over
// the real server (what a client receives), each in a fresh working directory.
#include "web/page_route.hpp"

#include "../http/live_server.hpp"
#include "../http/recording_reply.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace wiremap::web {
namespace {

namespace fs = std::filesystem;
using http::testing::RecordingReply;

constexpr std::string_view kPage =
    "<!DOCTYPE html>\n<html><head><title>wiremap</title>\n"
    "<!-- assets come from /static/ -->\n"
    "<script>const api = \"/api/data\"; /* fetched by app.js */</script></head>\n"
    "<body><div id=\"graph\"></div></body></html>\n";
constexpr std::string_view kRendered =
    "<!DOCTYPE html>\n<html><head><title>wiremap</title>\n"
    "\n"
    "<script>const api = \"/api/data\";  </script></head>\n"
    "<body><div id=\"graph\"></div></body></html>\n";

class PageRouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "wiremap-page-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directories(dir_ / "templates");
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  static void write_template(std::string_view content) {
    std::ofstream("templates/index.html", std::ios::binary | std::ios::trunc) << content;
  }

  // Serves one request; returns the reply and what went to standard output.
  static std::pair<RecordingReply, std::string> serve() {
    http::Request request;
    request.method = "GET";
    request.path = "/favicon.ico";
    RecordingReply reply;
    ::testing::internal::CaptureStdout();
    ServeRoot(reply, request);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {std::move(reply), std::move(out)};
  }

  fs::path dir_;
  fs::path previous_;
};

TEST_F(PageRouteTest, RendersThePageWithoutAContentType) {
  write_template(kPage);
  auto [reply, log] = serve();
  EXPECT_EQ(log, "Serving main root\n");
  EXPECT_EQ(reply.final_status(), 200);
  EXPECT_EQ(reply.body, kRendered);
  EXPECT_FALSE(reply.headers.has("Content-Type"));  // left to the writer's sniffing
  EXPECT_EQ(reply.ignored_statuses, 0);
}

TEST_F(PageRouteTest, AnEmptyTemplateIsAnEmptyPage) {
  write_template("");
  auto [reply, log] = serve();
  EXPECT_EQ(log, "Serving main root\n");
  EXPECT_EQ(reply.final_status(), 200);
  EXPECT_EQ(reply.body, "");
  EXPECT_FALSE(reply.headers.has("Content-Type"));
}

TEST_F(PageRouteTest, AnEditShowsOnTheNextRequest) {
  write_template("<p>one</p>");
  EXPECT_EQ(serve().first.body, "<p>one</p>");
  write_template("<p>two</p>");
  EXPECT_EQ(serve().first.body, "<p>two</p>");
}

TEST_F(PageRouteTest, FailuresLogTheirLineAndAnswer500WithoutBody) {
  struct Case {
    const char* why;
    std::function<void()> prepare;
    std::string line;
  };
  const Case cases[] = {
      {"no template file", [] { fs::remove("templates/index.html"); },
       "Failed to read template: open templates/index.html: no such file or directory\n"},
      {"a directory in its place",
       [] {
         fs::remove("templates/index.html");
         fs::create_directory("templates/index.html");
       },
       "Failed to read template: read templates/index.html: is a directory\n"},
      {"an unclosed action", [] { write_template("<p>\n{{ oops</p>"); },
       "Failed to read template: index.html:2: unclosed action\n"},
      {"a script never closed", [] { write_template("<p>x</p>\n<script>draw()"); },
       "Failed to execute template: index.html:2: page ends in a non-text context: the script "
       "element opened here is never closed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::remove_all("templates");
    fs::create_directories("templates");
    write_template("");
    c.prepare();
    auto [reply, log] = serve();
    EXPECT_EQ(log, "Serving main root\n" + c.line);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(reply.ignored_statuses, 0);
  }
}

TEST_F(PageRouteTest, APageUpToTheLimitComesWholeAndALargerOneIsRefused) {
  constexpr std::size_t kLimit = 8 * 1024 * 1024;
  std::string page = "<p>" + std::string(kLimit - 8, 'x') + "</p>\n";
  ASSERT_EQ(page.size(), kLimit);
  write_template(page);
  auto [whole, whole_log] = serve();
  EXPECT_EQ(whole.final_status(), 200);
  EXPECT_TRUE(whole.body == page) << "a page of " << whole.body.size() << " bytes";

  write_template(page + "\n");
  auto [refused, refused_log] = serve();
  EXPECT_EQ(refused_log,
            "Serving main root\nFailed to read template: read templates/index.html: file is "
            "larger than 8388608 bytes\n");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, "");
}

// Regression: a FIFO in the template's place must fail at once, not hold the request open.
TEST_F(PageRouteTest, AFifoInPlaceOfTheTemplateDoesNotHang) {
  ASSERT_EQ(::mkfifo("templates/index.html", 0600), 0);
  auto started = std::chrono::steady_clock::now();
  auto [reply, log] = serve();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(log,
            "Serving main root\nFailed to read template: open templates/index.html: not a regular "
            "file\n");
  EXPECT_EQ(reply.status, 500);
}

TEST_F(PageRouteTest, OverTheServerThePageIsSniffedAsHtml) {
  http::testing::LiveServer server(ServeRoot);
  http::testing::RawClient client(server.port());

  write_template(kPage);
  ::testing::internal::CaptureStdout();
  auto page = client.get("/anything/else");
  auto empty = (write_template(""), client.get("/"));
  auto broken = (write_template("<title>x"), client.get("/"));
  std::string log = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.body, kRendered);
  EXPECT_EQ(page.get("Content-Type"), "text/html; charset=utf-8");

  EXPECT_EQ(empty.status, 200u);
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(empty.get("Content-Length"), "0");
  EXPECT_FALSE(empty.has("Content-Type"));

  EXPECT_EQ(broken.status, 500u);
  EXPECT_EQ(broken.body, "");
  EXPECT_EQ(broken.get("Content-Length"), "0");

  EXPECT_EQ(log,
            "Serving main root\nServing main root\nServing main root\nFailed to execute template: "
            "index.html:1: page ends in a non-text context: the title element opened here is "
            "never closed\n");
}

}  // namespace
}  // namespace wiremap::web
