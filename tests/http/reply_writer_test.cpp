// The reply writer's framing, labelling and status rules, seen as bytes on the wire.
#include "http/detail/dates.hpp"
#include "http/http.hpp"
#include "live_server.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace wiremap::http {
namespace {

using testing::LiveServer;
using testing::RawClient;

// Serves whatever the test puts in `handle`.
class Writer : public ::testing::Test {
 protected:
  // The lambda looks up `handle` on each request, so a test can install it after the server has
  // started and swap it between rows. Set it before sending anything: calling an empty
  // std::function throws.
  Writer()
      : server_([this](ReplyWriter& reply, const Request& request) { handle(reply, request); }) {}

  // Declared before server_ because members are destroyed in reverse order: the server, which
  // calls this, goes first.
  std::function<void(ReplyWriter&, const Request&)> handle;
  LiveServer server_;
};

// A body of undeclared length is held back up to 2048 bytes, and one that fits gets a
// Content-Length. At 2049 bytes the head must leave before the total is known, so HTTP/1.1 falls
// back to chunks. The number of writes does not matter: 2048 bytes in 4 pieces still get a length.
TEST_F(Writer, BufferDecidesBetweenLengthAndChunks) {
  struct Case {
    std::size_t size, pieces;
    bool chunked;
  } cases[] = {
      {1, 1, false},   {2047, 1, false},   {2048, 1, false},  {2048, 4, false},
      {2049, 1, true}, {2049, 2049, true}, {100000, 1, true}, {100000, 7, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes in " + std::to_string(c.pieces) + " writes");
    std::string body;
    for (std::size_t i = 0; i < c.size; ++i) body += static_cast<char>('a' + i % 26);
    handle = [&](ReplyWriter& reply, const Request&) {
      // Rounds up so the loop makes no more than c.pieces writes: 100000 in 7 gives steps of 14286
      // and a last write of 14284. Rounding down to 14285 would need an eighth write.
      std::size_t step = (body.size() + c.pieces - 1) / c.pieces;
      for (std::size_t at = 0; at < body.size(); at += step) {
        EXPECT_TRUE(reply.write(std::string_view(body).substr(at, step)));
      }
    };
    RawClient client(server_.port());
    auto reply = client.get("/");
    EXPECT_EQ(reply.body, body);
    EXPECT_EQ(reply.chunked, c.chunked);
    EXPECT_EQ(reply.get("Content-Length"), c.chunked ? "<none>" : std::to_string(c.size));
    EXPECT_EQ(reply.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_TRUE(reply.keep_alive);
  }
}

TEST_F(Writer, EmptyRepliesCarryZeroLengthAndNoType) {
  // 0 leaves the status unset, and the client must then see 200. The empty write adds no bytes, so
  // there is nothing to sniff a type from.
  for (int status : {0, 200, 404, 500}) {
    SCOPED_TRACE(status);
    handle = [&](ReplyWriter& reply, const Request&) {
      if (status) reply.set_status(status);
      reply.write("");
    };
    RawClient client(server_.port());
    auto reply = client.get("/");
    EXPECT_EQ(reply.status, status ? unsigned(status) : 200u);
    EXPECT_EQ(reply.get("Content-Length"), "0");
    EXPECT_FALSE(reply.has("Content-Type"));
  }
}

// 5000 bytes overflow the buffer and HTTP/1.0 has no chunked coding, so closing is the one way
// left to mark the end, even though the client asked for keep-alive.
TEST_F(Writer, Http10LongBodyEndsWithTheConnection) {
  std::string body(5000, 'x');
  // By value: the server may still be closing the connection when this test's locals go.
  handle = [body](ReplyWriter& reply, const Request&) { reply.write(body); };
  RawClient client(server_.port());
  client.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  std::string raw = client.read_to_end();  // returns only once the server closed
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(raw.find("Content-Length"), std::string::npos);
  EXPECT_EQ(raw.find("chunked"), std::string::npos);
  EXPECT_TRUE(raw.ends_with("\r\n\r\n" + body));
}

// A body that fits the buffer has a known length, so the connection can stay open. The second
// request leaves out the Connection field, which in HTTP/1.0 means close.
TEST_F(Writer, Http10ShortBodyKeepsAliveWhenAsked) {
  handle = [&](ReplyWriter& reply, const Request&) { reply.write("short"); };
  RawClient client(server_.port());
  client.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  auto reply = client.read_reply();
  EXPECT_EQ(reply.get("Connection"), "keep-alive");
  EXPECT_EQ(reply.get("Content-Length"), "5");
  client.send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.read_reply().body, "short");
  EXPECT_TRUE(client.closed_by_server());  // HTTP/1.0 without keep-alive
}

// A declared length overrides the buffer's choice: 10000 bytes would otherwise go out in chunks.
// Ten writes of 1000 use up the promise exactly, so the next one returns false and its bytes must
// stay off the wire, where the client would take them for the start of the next reply.
TEST_F(Writer, HonoursTheHandlersContentLength) {
  std::string body(10000, 'y');
  handle = [&](ReplyWriter& reply, const Request&) {
    reply.header().set("Content-Length", "10000");
    reply.header().set("Content-Type", "application/x-test");
    for (int i = 0; i < 10; ++i) EXPECT_TRUE(reply.write(std::string_view(body).substr(0, 1000)));
    EXPECT_FALSE(reply.write("more than promised"));
  };
  RawClient client(server_.port());
  auto reply = client.get("/");
  EXPECT_FALSE(reply.chunked);
  EXPECT_EQ(reply.get("Content-Length"), "10000");
  EXPECT_EQ(reply.get("Content-Type"), "application/x-test");
  EXPECT_EQ(reply.body, body);
  EXPECT_EQ(client.get("/").body, body);  // the connection stayed usable
}

// A handler that promises more than it writes must not leave the client waiting.
TEST_F(Writer, ShortBodyAgainstDeclaredLengthClosesTheConnection) {
  // Writes 9 of the 100 promised bytes. The head still says 100, so closing is what tells the
  // client that the other 91 will not come.
  handle = [&](ReplyWriter& reply, const Request&) {
    reply.header().set("Content-Length", "100");
    reply.write("only this");
  };
  RawClient client(server_.port());
  client.send("GET / HTTP/1.1\r\nHost: t\r\n\r\n");
  std::string raw = client.read_to_end();
  EXPECT_NE(raw.find("Content-Length: 100\r\n"), std::string::npos);
  EXPECT_TRUE(raw.ends_with("only this"));
}

TEST_F(Writer, EveryReplyIsDated) {
  handle = [&](ReplyWriter& reply, const Request&) { reply.set_status(204); };
  RawClient client(server_.port());
  auto reply = client.get("/");
  EXPECT_EQ(reply.status, 204u);
  EXPECT_FALSE(reply.has("Content-Length"));  // a 204 has no body to measure
  auto date = parse_http_date(reply.get("Date"));
  ASSERT_TRUE(date);
  auto now = std::chrono::system_clock::now();
  // Date holds whole seconds, so even a fresh one can trail the clock by almost a second; the rest
  // of the 5 allows for a slow run.
  EXPECT_LT(std::chrono::abs(now - *date), std::chrono::seconds(5));

  // "%zz" is not a valid percent escape, so this checks that the answer to a malformed request is
  // dated too.
  RawClient bad(server_.port());
  bad.send("GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n");
  EXPECT_TRUE(parse_http_date(bad.read_reply().get("Date")));
}

TEST_F(Writer, SniffsTheFirstBytesUnlessTypeOrEncodingIsSet) {
  // A type the handler set is kept even when the bytes suggest another. With Content-Encoding set,
  // the bytes are the encoded form and say nothing about the content, so no type is guessed. The
  // PNG row passes its length, 10, because a string_view built from the literal alone would stop
  // at the first zero byte.
  struct Case {
    std::string_view header, value, body, type;
  } cases[] = {
      {"", "", "\n  <!DOCTYPE html><p>hi", "text/html; charset=utf-8"},
      {"", "", "[{\"data\":{}}]", "text/plain; charset=utf-8"},
      {"", "", std::string_view("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"},
      {"Content-Type", "application/json", "<html>", "application/json"},
      {"Content-Encoding", "gzip", "<html>", "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    handle = [&](ReplyWriter& reply, const Request&) {
      if (!c.header.empty()) reply.header().set(c.header, c.value);
      reply.write(c.body);
    };
    RawClient client(server_.port());
    EXPECT_EQ(client.get("/").get("Content-Type"), c.type);
  }
}

TEST_F(Writer, SniffsAcrossAnOverflowingFirstWrite) {
  // Neither write can be recognised alone, since the second begins with "ml>". The type has to
  // come from the 3 buffered bytes joined to the write that overflows.
  std::string body = "<html>" + std::string(5000, ' ');
  handle = [&](ReplyWriter& reply, const Request&) {
    reply.write("<ht");                             // buffered
    reply.write(std::string_view(body).substr(3));  // overflows: the first chunk is both
  };
  RawClient client(server_.port());
  auto reply = client.get("/");
  EXPECT_TRUE(reply.chunked);
  EXPECT_EQ(reply.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(reply.body, body);
}

TEST_F(Writer, LateStatusIsIgnoredAndNoted) {
  // The first write or set_status fixes the status, even while the bytes still sit in the buffer,
  // as with "x". A later call leaves the reply as it was and adds a line on stderr that names the
  // refused code and the one in force.
  struct Case {
    std::function<void(ReplyWriter&)> act;
    unsigned status;
    std::string note;
  } cases[] = {
      {[](ReplyWriter& r) {
         r.write("x");
         r.set_status(500);
       },
       200, "http: superfluous set_status call (status 500 after 200)\n"},
      {[](ReplyWriter& r) {
         r.set_status(404);
         r.set_status(500);
       },
       404, "http: superfluous set_status call (status 500 after 404)\n"},
      {[](ReplyWriter& r) {
         r.write(std::string(3000, 'x'));
         r.set_status(503);
       },
       200, "http: superfluous set_status call (status 503 after 200)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    handle = [&](ReplyWriter& reply, const Request&) { c.act(reply); };
    ::testing::internal::CaptureStderr();
    // The capture has to span the whole exchange. No row declares a length, so the reply cannot
    // end before the handler returns, and by then the note has been written.
    RawClient client(server_.port());
    auto reply = client.get("/");
    std::string noted = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(noted, c.note);
  }
}

TEST_F(Writer, HeadGetsTheHeadOfGetAndNoBody) {
  // 100 bytes fit the buffer and 3000 do not, so the two sizes cover the Content-Length head and
  // the chunked one. The field that is absent must be absent from both replies.
  for (std::size_t size : {100u, 3000u}) {
    SCOPED_TRACE(size);
    std::string body = "<html>" + std::string(size - 6, 'z');
    handle = [&](ReplyWriter& reply, const Request&) { EXPECT_TRUE(reply.write(body)); };
    RawClient client(server_.port());
    client.send("HEAD / HTTP/1.1\r\nHost: t\r\n\r\nGET / HTTP/1.1\r\nHost: t\r\n\r\n");
    auto head = client.read_reply(true);
    auto get = client.read_reply();  // parses only if HEAD sent no body bytes
    EXPECT_EQ(head.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(head.get("Content-Length"), get.get("Content-Length"));
    EXPECT_EQ(head.get("Transfer-Encoding"), get.get("Transfer-Encoding"));
    EXPECT_EQ(get.body, body);
  }
}

// The file's bytes, framed each way a reply can be, must arrive intact.
TEST_F(Writer, WritesFilesInEveryFraming) {
  // mkstemp overwrites the X's, so the name must be a writable array. Unlinking at once leaves the
  // file reachable through fd alone, and it disappears when that closes.
  char name[] = "/tmp/wiremap-reply-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string content;
  // The pattern repeats every 23 bytes, which does not divide 2048, so data shifted by one buffer
  // compares as different.
  for (int i = 0; i < 70000; ++i) content += static_cast<char>('A' + i % 23);
  // Leaves the descriptor's position at 70000. The rows share fd, so the bytes must come from the
  // offset passed in and not from that position.
  ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));

  struct Case {
    std::uint64_t offset, length;
    bool declare;
    std::string_view version;
    bool chunked;
    std::string_view type = {};  // set by the handler; else sniffed
  } cases[] = {
      {0, 100, false, "1.1", false},  // fits the buffer
      {5, 2048, false, "1.1", false},
      {0, 70000, false, "1.1", true},     // sendfile inside a chunk
      {1000, 60000, true, "1.1", false},  // sendfile under the handler's length
      {0, 70000, false, "1.0", false},    // until the connection closes
      // Labelled bodies stream from the file at once, with nothing peeked for sniffing.
      {1000, 60000, true, "1.1", false, "application/octet-stream"},
      {0, 70000, false, "1.1", true, "application/octet-stream"},
      {0, 70000, false, "1.0", false, "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length) + " HTTP/" +
                 std::string(c.version));
    handle = [&](ReplyWriter& reply, const Request&) {
      if (c.declare) reply.header().set("Content-Length", std::to_string(c.length));
      if (!c.type.empty()) reply.header().set("Content-Type", c.type);
      // An empty write must settle neither the framing nor the type; the rows still expect both to
      // suit the file that follows.
      reply.write("");
      EXPECT_TRUE(reply.write_file(fd, c.offset, c.length));
    };
    RawClient client(server_.port());
    client.send("GET / HTTP/" + std::string(c.version) + "\r\nHost: t\r\n\r\n");
    auto reply = client.read_reply();
    EXPECT_EQ(reply.chunked, c.chunked);
    EXPECT_EQ(reply.body, content.substr(c.offset, c.length));
    EXPECT_EQ(reply.get("Content-Type"), c.type.empty() ? "text/plain; charset=utf-8" : c.type);
  }
  ::close(fd);
}

TEST_F(Writer, MixedWritesAndFilesKeepTheirOrder) {
  char name[] = "/tmp/wiremap-reply-XXXXXX";
  int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string content(10000, 'f');
  ASSERT_EQ(::write(fd, content.data(), content.size()), ssize_t(content.size()));
  // The body is 5 + 3000 + 5 + 10 = 3020 bytes. "--a--" is still in the buffer when the file
  // overflows it, so it must leave before the file's bytes, and "--b--" must not be overtaken by
  // the ten bytes after it.
  handle = [&](ReplyWriter& reply, const Request&) {
    reply.write("--a--");
    reply.write_file(fd, 0, 3000);
    reply.write("--b--");
    reply.write_file(fd, 0, 10);
  };
  RawClient client(server_.port());
  EXPECT_EQ(client.get("/").body,
            "--a--" + content.substr(0, 3000) + "--b--" + content.substr(0, 10));
  ::close(fd);
}

}  // namespace
}  // namespace wiremap::http
