// The file service behind the real server: what reaches a client over a kept-alive connection.
#include "http/file_service.hpp"

#include "live_server.hpp"
#include "multipart_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace wiremap::http {
namespace {

namespace fs = std::filesystem;

// Fixture that puts two files in a fresh temporary directory and serves them from a live server on
// its own thread. big_ keeps the bytes of big.bin in memory, so the tests can compare a reply, or
// a slice of one, with what was written.
class FileServiceOverServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "wiremap-served-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in pattern, so root_ can take it only after
    // this call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
    std::mt19937 bytes(7);
    big_.resize(3 * 1024 * 1024 + 17);  // far past every buffer of the writer
    for (auto& c : big_) c = static_cast<char>(bytes());
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before the server starts.
    std::ofstream(root_ / "big.bin", std::ios::binary) << big_;
    std::ofstream(root_ / "small.css", std::ios::binary) << "p{}\n";
    server_ = std::make_unique<testing::LiveServer>(
        [root = root_.string()](ReplyWriter& reply, const Request& request) {
          serve_files(reply, request, root);
        });
  }
  void TearDown() override {
    // Destroying the server joins its thread, so serving has ended before the directory is
    // removed.
    server_.reset();
    fs::remove_all(root_);
  }

  fs::path root_;
  std::string big_;
  std::unique_ptr<testing::LiveServer> server_;
};

TEST_F(FileServiceOverServer, EveryReplyIsFramedSoTheConnectionCarriesTheNext) {
  testing::RawClient client(server_->port());

  const auto whole = client.get("/big.bin");
  EXPECT_EQ(whole.status, 200u);
  EXPECT_FALSE(whole.chunked);
  EXPECT_EQ(whole.get("Content-Length"), std::to_string(big_.size()));
  EXPECT_EQ(whole.get("Accept-Ranges"), "bytes");
  // Compared outside EXPECT_EQ, which would print megabytes of binary on a mismatch.
  EXPECT_TRUE(whole.body == big_) << "the body differs from the file";

  client.send("HEAD /big.bin HTTP/1.1\r\nHost: t\r\n\r\n");
  // true tells the parser that no body follows; otherwise it would take Content-Length at its word
  // and wait for bytes that never come.
  const auto head = client.read_reply(true);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.get("Content-Length"), std::to_string(big_.size()));

  client.send("GET /big.bin HTTP/1.1\r\nHost: t\r\nRange: bytes=1000000-1000009\r\n\r\n");
  const auto one = client.read_reply();
  EXPECT_EQ(one.status, 206u);
  EXPECT_EQ(one.get("Content-Range"), "bytes 1000000-1000009/" + std::to_string(big_.size()));
  EXPECT_EQ(one.body, big_.substr(1000000, 10));

  // -3 means the last three bytes, so the two parts are offsets 0 to 2 and size - 3 to size - 1.
  client.send(
      "POST /big.bin HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n"
      "Range: bytes=0-2,-3\r\n\r\n");
  const auto several = client.read_reply();
  EXPECT_EQ(several.status, 206u);
  const std::string type = several.get("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  const auto parts = testing::parse_multipart(several.body, type.substr(prefix.size()));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].bytes, big_.substr(0, 3));
  EXPECT_EQ(parts[1].bytes, big_.substr(big_.size() - 3));

  // Sending back the server's own date must give 304, whatever time the file was written.
  const std::string modified = whole.get("Last-Modified");
  client.send("GET /big.bin HTTP/1.1\r\nHost: t\r\nIf-Modified-Since: " + modified + "\r\n\r\n");
  const auto not_modified = client.read_reply();
  EXPECT_EQ(not_modified.status, 304u);
  EXPECT_EQ(not_modified.body, "");

  const auto missing = client.get("/nothing.css");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "404 page not found\n");

  const auto small = client.get("/small.css");
  EXPECT_EQ(small.status, 200u);
  EXPECT_EQ(small.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_EQ(small.body, "p{}\n");
  EXPECT_TRUE(small.keep_alive);
}

// Offsets past 4 GiB must survive every conversion on the way to the kernel. The file is sparse,
// so it costs no disk.
TEST_F(FileServiceOverServer, ServesPastFourGibibytes) {
  // 4294967306 bytes. The last five start at 4294967301, which cut to 32 bits would be 5, so a
  // lost high half shows up in the offsets and the body.
  const std::uint64_t size = (std::uint64_t{1} << 32) + 10;
  {
    const int fd = ::open((root_ / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "tail!", 5, static_cast<off_t>(size - 5)), 5);
    ::close(fd);
  }
  testing::RawClient client(server_->port());
  client.send("HEAD /huge.bin HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_EQ(client.read_reply(true).get("Content-Length"), std::to_string(size));

  client.send("GET /huge.bin HTTP/1.1\r\nHost: t\r\nRange: bytes=-5\r\n\r\n");
  const auto tail = client.read_reply();
  EXPECT_EQ(tail.status, 206u);
  EXPECT_EQ(tail.get("Content-Range"), "bytes " + std::to_string(size - 5) + "-" +
                                           std::to_string(size - 1) + "/" + std::to_string(size));
  EXPECT_EQ(tail.body, "tail!");
}

}  // namespace
}  // namespace wiremap::http
