/*
 * Runs serve_files against a temporary directory tree and a reply that records what is written to
 * it, with no socket involved. The fixture builds the tree with fixed modification times, serve()
 * turns a method, path, query and headers into one call, and the tests look at the recorded
 * status, fields and body. Behaviour that fits one exchange is a row of a table; the other fixture
 * tests need several requests, extra files or a closer look at the reply. Path cleaning and the
 * errno mapping are also tested directly.
 */
#include "http/file_service.hpp"

#include "http/detail/file_errors.hpp"
#include "http/detail/listing.hpp"
#include "http/detail/path_safety.hpp"
#include "multipart_reader.hpp"
#include "recording_reply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wiremap::http {
namespace {

namespace fs = std::filesystem;
using testing::RecordingReply;

// Both constants are the same instant, one for the file system and one for the headers; change
// them together.
constexpr time_t kModified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
constexpr const char* kModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr const char* kDigits = "0123456789abcdefghij";  // 20 bytes
// Holds NUL bytes, so it must be used with its length of 16: as a plain C string it would stop
// after the first eight.
constexpr const char* kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR";
constexpr const char* kNotFound = "404 page not found\n";

// Sets the time after the stream has closed, since a later write would change it again. The ASSERT
// returns only from this helper, not from its caller.
void write_file(const fs::path& path, std::string_view content, time_t mtime = kModified) {
  std::ofstream(path, std::ios::binary) << content;
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void set_mtime(const fs::path& path) {
  const timespec times[2] = {{kModified, 0}, {kModified, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// base/secret.txt lies outside the served root base/root, which holds:
//   style.css digits.css blob(PNG) big-blob(PNG, 40 KB) notes(text) empty epoch.css fifo
//   site/{index.html,app.js,css/}  linked -> site  c:d/  list/{awkward names, sub/}
class FileServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "wiremap-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    // root_ is one level below base_ so that a file outside the served directory can exist and
    // still be removed with the rest.
    root_ = base_ / "root";
    fs::create_directories(root_ / "site" / "css");
    fs::create_directories(root_ / "list" / "sub");
    fs::create_directories(root_ / "c:d");
    write_file(base_ / "secret.txt", "SECRET outside the root\n");
    write_file(root_ / "style.css", "body{}\n");
    write_file(root_ / "digits.css", kDigits);
    // These names have no extension, so their type has to come from the content.
    write_file(root_ / "blob", std::string_view(kPng, 16));
    write_file(root_ / "big-blob", std::string(kPng, 16) + std::string(40000, 'x'));
    write_file(root_ / "notes", "just some words\n");
    write_file(root_ / "empty", "");
    write_file(root_ / "epoch.css", "a{}", 0);
    // A FIFO without a writer blocks a plain open for reading, so a server that opened it that way
    // would hang the test.
    ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0644), 0);
    write_file(root_ / "site" / "index.html", "<p>site</p>\n");
    write_file(root_ / "site" / "app.js", "run();\n");
    fs::create_directory_symlink("site", root_ / "linked");
    // Names that need care in a listing: HTML and URL special characters, a colon that could pass
    // for a scheme, a leading dot, a space, and an upper-case letter to show the sort order.
    for (const char* name : {"<a>&\"'", "a:b", ".hidden", "sp ace", "Z"}) {
      write_file(root_ / "list" / name, "x");
    }
    // Creating the entries moved the directory's own time, so it is set last; the listing rows
    // compare it with kModifiedText.
    set_mtime(root_ / "list");
  }
  void TearDown() override { fs::remove_all(base_); }

  // Makes one request straight to the handler. path is handed over exactly as given, without
  // percent-decoding, and may contain NUL bytes. HEAD is recognised from request.method, because
  // method itself has been moved from by then.
  RecordingReply serve(std::string method, std::string path, std::string query = "",
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    request.query = std::move(query);
    for (const auto& [name, value] : headers) request.headers.add(name, value);
    RecordingReply reply(request.method == "HEAD");
    serve_files(reply, request, root_.string());
    // EXPECT rather than ASSERT: a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(reply.ignored_statuses, 0) << "a status was set twice";
    return reply;
  }

  fs::path base_;
  fs::path root_;
};

struct Row {
  const char* why;
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> request_headers;
  int status;
  // Each field's expected value; nullopt: the field must be absent.
  std::vector<std::pair<std::string, std::optional<std::string>>> fields;
  std::optional<std::string> body;  // nullopt: not checked
};

const std::optional<std::string> kAbsent = std::nullopt;

TEST_F(FileServiceTest, AnswersEachRequestAsAUserExpects) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> error_fields = {
      {"Content-Type", "text/plain; charset=utf-8"}, {"X-Content-Type-Options", "nosniff"}};
  // Entries come in byte order: '.' (0x2E), '<' (0x3C), 'Z' (0x5A), then lower case. In a link,
  // '<' is percent-encoded to %3C, while '&' stays in the URL and is escaped only for HTML; the
  // visible text is only HTML-escaped. The colon name gets ./ in front, because a:b alone would be
  // read as a URL with scheme a. Directories end in a slash.
  const std::string listing =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n"
      "<a href=\".hidden\">.hidden</a>\n"
      "<a href=\"%3Ca%3E&amp;%22&#39;\">&lt;a&gt;&amp;&#34;&#39;</a>\n"
      "<a href=\"Z\">Z</a>\n"
      "<a href=\"./a:b\">a:b</a>\n"
      "<a href=\"sp%20ace\">sp ace</a>\n"
      "<a href=\"sub/\">sub/</a>\n"
      "</pre>\n";

  // Boundary values to keep when editing rows. A date equal to the file's gives 304, and one a
  // second earlier gives 200. Offsets are inclusive, so 2-4 is 3 bytes and -3 of 20 bytes is
  // 17-19. 4-2 is malformed, while 20- is well formed but starts at the size, hence 416 with the
  // size in Content-Range. 0-15 and 5-19 ask for 16 + 15 = 31 bytes of 20, so the whole file is
  // sent with 200. The NUL path needs its length of 11, or the string would end at /sty.
  const Row rows[] = {
      {"a file with a known extension",
       "GET",
       "/style.css",
       "",
       {},
       200,
       {{"Content-Type", "text/css; charset=utf-8"},
        {"Content-Length", "7"},
        {"Accept-Ranges", "bytes"},
        {"Last-Modified", kModifiedText}},
       "body{}\n"},
      {"HEAD gets the same head and no body",
       "HEAD",
       "/style.css",
       "",
       {},
       200,
       {{"Content-Type", "text/css; charset=utf-8"}, {"Content-Length", "7"}},
       ""},
      {"POST is served as GET",
       "POST",
       "/style.css",
       "",
       {},
       200,
       {{"Content-Length", "7"}},
       "body{}\n"},
      {"no leading slash", "GET", "style.css", "", {}, 200, {}, "body{}\n"},
      {"an unknown extension is sniffed: PNG",
       "GET",
       "/blob",
       "",
       {},
       200,
       {{"Content-Type", "image/png"}},
       std::string(kPng, 16)},
      {"sniffed text",
       "GET",
       "/notes",
       "",
       {},
       200,
       {{"Content-Type", "text/plain; charset=utf-8"}},
       "just some words\n"},
      {"an empty file", "GET", "/empty", "", {}, 200, {{"Content-Length", "0"}}, ""},
      {"no Last-Modified for an epoch time",
       "GET",
       "/epoch.css",
       "",
       {},
       200,
       {{"Last-Modified", kAbsent}},
       "a{}"},
      {"a link inside the root is followed", "GET", "/linked/app.js", "", {}, 200, {}, "run();\n"},

      {"missing", "GET", "/missing.js", "", {}, 404, error_fields, kNotFound},
      {"a file in the middle of the path",
       "GET",
       "/style.css/x",
       "",
       {},
       404,
       error_fields,
       kNotFound},
      {"a FIFO is not served (and does not hang)",
       "GET",
       "/fifo",
       "",
       {},
       404,
       error_fields,
       kNotFound},
      {"a NUL byte",
       "GET",
       std::string("/sty\0le.css", 11),
       "",
       {},
       500,
       error_fields,
       "500 Internal Server Error\n"},

      {"index.html goes to ./ before anything is opened",
       "GET",
       "/nowhere/index.html",
       "",
       {},
       301,
       {{"Location", "./"}},
       ""},
      {"index.html redirect keeps the query",
       "GET",
       "/site/index.html",
       "a=1&b",
       {},
       301,
       {{"Location", "./?a=1&b"}},
       ""},
      {"a directory without its slash", "GET", "/site", "", {}, 301, {{"Location", "site/"}}, ""},
      {"a directory redirect keeps the query",
       "POST",
       "/site/css",
       "v=2",
       {},
       301,
       {{"Location", "css/?v=2"}},
       ""},
      {"a directory with a colon stays relative",
       "GET",
       "/c:d",
       "",
       {},
       301,
       {{"Location", "./c:d/"}},
       ""},
      {"a file with a slash", "GET", "/site/app.js/", "", {}, 301, {{"Location", "../app.js"}}, ""},

      {"a directory's index.html",
       "GET",
       "/site/",
       "",
       {},
       200,
       {{"Content-Type", "text/html; charset=utf-8"}, {"Last-Modified", kModifiedText}},
       "<p>site</p>\n"},
      {"a listing",
       "GET",
       "/list/",
       "",
       {},
       200,
       {{"Content-Type", "text/html; charset=utf-8"},
        {"Last-Modified", kModifiedText},
        {"Content-Length", std::to_string(listing.size())}},
       listing},
      {"a listing, HEAD",
       "HEAD",
       "/list/",
       "",
       {},
       200,
       {{"Content-Length", std::to_string(listing.size())}},
       ""},
      {"a listing not modified",
       "GET",
       "/list/",
       "",
       {{"If-Modified-Since", kModifiedText}},
       304,
       {},
       ""},

      {"not modified since",
       "GET",
       "/style.css",
       "",
       {{"If-Modified-Since", kModifiedText}},
       304,
       {{"Content-Type", kAbsent}, {"Content-Length", kAbsent}},
       ""},
      {"modified since",
       "GET",
       "/style.css",
       "",
       {{"If-Modified-Since", "Sun, 06 Nov 1994 08:49:36 GMT"}},
       200,
       {},
       "body{}\n"},
      {"unmodified-since fails",
       "PUT",
       "/style.css",
       "",
       {{"If-Unmodified-Since", "Sat, 05 Nov 1994 00:00:00 GMT"}},
       412,
       {},
       ""},
      {"If-Match with a tag fails: we send none",
       "GET",
       "/style.css",
       "",
       {{"If-Match", "\"v1\""}},
       412,
       {},
       ""},
      {"If-None-Match * on an existing file",
       "GET",
       "/style.css",
       "",
       {{"If-None-Match", "*"}},
       304,
       {},
       ""},

      {"one range",
       "GET",
       "/digits.css",
       "",
       {{"Range", "bytes=2-4"}},
       206,
       {{"Content-Range", "bytes 2-4/20"},
        {"Content-Length", "3"},
        {"Content-Type", "text/css; charset=utf-8"}},
       "234"},
      {"a suffix range",
       "GET",
       "/digits.css",
       "",
       {{"Range", "bytes=-3"}},
       206,
       {{"Content-Range", "bytes 17-19/20"}},
       "hij"},
      {"one range, HEAD",
       "HEAD",
       "/digits.css",
       "",
       {{"Range", "bytes=2-4"}},
       206,
       {{"Content-Length", "3"}},
       ""},
      {"a range on a sniffed file",
       "GET",
       "/notes",
       "",
       {{"Range", "bytes=0-3"}},
       206,
       {{"Content-Type", "text/plain; charset=utf-8"}},
       "just"},
      {"a malformed range",
       "GET",
       "/digits.css",
       "",
       {{"Range", "bytes=4-2"}},
       416,
       error_fields,
       "invalid range\n"},
      {"ranges beyond the end",
       "GET",
       "/digits.css",
       "",
       {{"Range", "bytes=20-"}},
       416,
       {{"Content-Range", "bytes */20"},
        {"Content-Type", "text/plain; charset=utf-8"},
        {"X-Content-Type-Options", "nosniff"}},
       "invalid range: failed to overlap\n"},
      {"an empty file ignores Range",
       "GET",
       "/empty",
       "",
       {{"Range", "bytes=0-5"}},
       200,
       {{"Content-Range", kAbsent}},
       ""},
      {"If-Range with our date keeps the range",
       "GET",
       "/digits.css",
       "",
       {{"Range", "bytes=0-0"}, {"If-Range", kModifiedText}},
       206,
       {},
       "0"},
      {"If-Range with another date: the whole file",
       "GET",
       "/digits.css",
       "",
       {{"Range", "bytes=0-0"}, {"If-Range", "Mon, 07 Nov 1994 08:49:37 GMT"}},
       200,
       {{"Content-Range", kAbsent}},
       kDigits},
      {"If-Range with a tag: the whole file",
       "GET",
       "/digits.css",
       "",
       {{"Range", "bytes=0-0"}, {"If-Range", "\"v1\""}},
       200,
       {},
       kDigits},
      {"ranges longer than the file: the whole file",
       "GET",
       "/digits.css",
       "",
       {{"Range", "bytes=0-15,5-19"}},
       200,
       {},
       kDigits},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.why) + ": " + row.method + " " + row.path);
    const RecordingReply reply = serve(row.method, row.path, row.query, row.request_headers);
    EXPECT_EQ(reply.final_status(), row.status);
    for (const auto& [name, value] : row.fields) {
      SCOPED_TRACE(name);
      // Both sides are optionals, so a missing field differs from one that is present but empty.
      EXPECT_EQ(reply.headers.get(name),
                value ? std::optional<std::string_view>(*value) : std::nullopt);
    }
    if (row.body) {
      EXPECT_EQ(reply.body, *row.body);
    }
  }
}

// A HEAD reply must be worked out without offering file bytes to the reply, which an empty body
// alone would not prove. digits.css gets its type from the extension, big-blob from its content.
// The three requests ask for the whole file, one range and several ranges.
TEST_F(FileServiceTest, HeadReadsAndSendsNoFileBytes) {
  for (const char* path : {"/digits.css", "/big-blob"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(serve("HEAD", path).bytes_offered, 0u);
    EXPECT_EQ(serve("HEAD", path, "", {{"Range", "bytes=0-1"}}).bytes_offered, 0u);
    EXPECT_EQ(serve("HEAD", path, "", {{"Range", "bytes=0-1,5-6"}}).bytes_offered, 0u);
  }
}

// Of the 20 digits, 0-1 is 01 and the open 15- runs to offset 19, giving fghij. The space after
// the comma is accepted.
TEST_F(FileServiceTest, SeveralRangesComeAsMultipart) {
  const RecordingReply reply = serve("GET", "/digits.css", "", {{"Range", "bytes=0-1, 15-"}});
  ASSERT_EQ(reply.final_status(), 206);
  const std::string type = reply.field("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // Counts the boundary lines and part headers too, not only the 2 + 5 bytes of the file.
  EXPECT_EQ(reply.field("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_FALSE(reply.headers.has("Content-Range"));

  const auto parts = testing::parse_multipart(reply.body, type.substr(prefix.size()));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].headers.at("Content-Range"), "bytes 0-1/20");
  EXPECT_EQ(parts[0].headers.at("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(parts[0].bytes, "01");
  EXPECT_EQ(parts[1].headers.at("Content-Range"), "bytes 15-19/20");
  EXPECT_EQ(parts[1].bytes, "fghij");
}

TEST_F(FileServiceTest, NoPathReachesAFileOutsideTheRoot) {
  // The secret is one level up: a server that joined the path as sent would hand it out.
  ASSERT_TRUE(fs::exists(root_ / ".." / "secret.txt"));
  // Three kinds of path: dot segments that climb, which cleaning folds back under the root
  // (/../secret.txt becomes /secret.txt, which does not exist there); percent-encoded or backslash
  // forms, which are passed undecoded and so are ordinary names; and NUL bytes, where the explicit
  // lengths 19 and 23 keep the bytes after the NUL in the string.
  const std::string attempts[] = {
      "/../secret.txt",
      "../secret.txt",
      "/../../../../secret.txt",
      "/site/../../secret.txt",
      "/./../secret.txt",
      "//../secret.txt",
      "/..\\secret.txt",
      "/%2e%2e/secret.txt",
      "/.%2e/secret.txt",
      "/..%2fsecret.txt",
      "/..%5csecret.txt",
      "/....//secret.txt",
      "/linked/../../secret.txt",
      std::string("/\0/../../secret.txt", 19),
      std::string("/site/\0../../secret.txt", 23),
  };
  for (const auto& path : attempts) {
    SCOPED_TRACE(path);
    for (const char* method : {"GET", "HEAD"}) {
      const RecordingReply reply = serve(method, path);
      // A path with a NUL byte is answered with 500, as in the table above; a name that does not
      // exist gives 404.
      EXPECT_TRUE(reply.final_status() == 404 || reply.final_status() == 500)
          << reply.final_status();
      EXPECT_EQ(reply.body.find("SECRET"), std::string::npos);
    }
  }
}

TEST_F(FileServiceTest, ForbiddenFileIs403) {
  // Permission bits do not stop root, so the request would succeed and the test would fail for no
  // reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  write_file(root_ / "locked.css", "x");
  fs::permissions(root_ / "locked.css", fs::perms::none);
  const RecordingReply reply = serve("GET", "/locked.css");
  EXPECT_EQ(reply.final_status(), 403);
  EXPECT_EQ(reply.body, "403 Forbidden\n");
}

// The same path is asked for before, while and after the file exists, so a cached lookup or body
// would show as a wrong status or content.
TEST_F(FileServiceTest, ChangesOnDiskShowAtOnce) {
  EXPECT_EQ(serve("GET", "/new.css").final_status(), 404);
  write_file(root_ / "new.css", "new");
  EXPECT_EQ(serve("GET", "/new.css").body, "new");
  fs::remove(root_ / "new.css");
  EXPECT_EQ(serve("GET", "/new.css").final_status(), 404);
}

// The cleaning is purely textual and needs no files on disk. Empty and . segments vanish, .. drops
// the segment before it or nothing at the root, and the result starts with a slash and keeps no
// trailing one unless it is just the slash. In a/../../etc//passwd, a is added and dropped, the
// second .. finds nothing to drop, and /etc/passwd remains, a path still relative to the served
// root.
TEST(CleanFilePath, WalksSegmentsAndNeverClimbsAboveTheRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a", "/a"},
      {"/a/b/", "/a/b"},
      {"//a///b", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/../../..", "/"},
      {"a/../../etc//passwd", "/etc/passwd"},
      {"/.../a", "/.../a"},        // three dots is a name
      {"/..a/b..", "/..a/b.."},    // so is anything that merely starts or ends with dots
      {"/a\\..\\b", "/a\\..\\b"},  // a backslash is an ordinary byte in a POSIX name
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(detail::clean_file_path(input), expected);
  }
}

// ENOTDIR is what opening a path through a regular file gives, so /style.css/x counts as not
// found. The errors here outside the two groups become 500, even ELOOP and ENAMETOOLONG, which the
// requested path can cause.
TEST(StatusForErrno, MapsNotFoundForbiddenAndTheRest) {
  const std::pair<int, int> cases[] = {{ENOENT, 404}, {ENOTDIR, 404},     {EACCES, 403},
                                       {EPERM, 403},  {EINVAL, 500},      {ELOOP, 500},
                                       {EIO, 500},    {ENAMETOOLONG, 500}};
  for (const auto& [error, status] : cases) {
    SCOPED_TRACE(error);
    EXPECT_EQ(detail::status_for_errno(error), status);
  }
}

}  // namespace
}  // namespace wiremap::http
