// The server over real sockets: connections, limits, time-outs and failures.
#include "http/http.hpp"
#include "live_server.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

namespace wiremap::http {
namespace {

using namespace std::chrono_literals;
using testing::clients_sending;
using testing::LiveServer;
using testing::RawClient;

void echo_path(ReplyWriter& reply, const Request& request) {
  reply.write(request.path);
}

TEST(Server, ListenReportsABusyPortLikeGo) {
  auto first = Server::listen("127.0.0.1:0", echo_path);
  ASSERT_TRUE(first);
  std::string address = "127.0.0.1:" + std::to_string((*first)->port());
  auto second = Server::listen(address, echo_path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "listen tcp " + address + ": bind: address already in use");

  auto bad = Server::listen("nowhere", echo_path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "listen tcp nowhere: invalid address");
}

TEST(Server, StopEndsServeAndOpenConnections) {
  auto server = Server::listen("127.0.0.1:0", echo_path);
  ASSERT_TRUE(server);
  std::thread serving([&] { (*server)->serve(); });
  RawClient idle((*server)->port());
  EXPECT_EQ(idle.get("/x").body, "/x");
  (*server)->stop();
  serving.join();
  EXPECT_TRUE(idle.closed_by_server());
}

TEST(Server, AnswersPipelinedRequestsInOrder) {
  LiveServer server(echo_path);
  RawClient client(server.port());
  client.send(
      "GET /one HTTP/1.1\r\nHost: t\r\n\r\n"
      "\r\n"  // a stray empty line between requests is tolerated
      "POST /two HTTP/1.1\r\nHost: t\r\nContent-Length: 5\r\n\r\nhello"
      "POST /three HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
      "GET /four HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(client.read_reply().body, "/one");
  EXPECT_EQ(client.read_reply().body, "/two");
  EXPECT_EQ(client.read_reply().body, "/three");
  auto last = client.read_reply();
  EXPECT_EQ(last.body, "/four");
  EXPECT_EQ(last.get("Connection"), "close");
  EXPECT_TRUE(client.closed_by_server());
}

// Requests arrive in whatever pieces TCP makes of them; every split must parse the same. (A body
// arriving after its header once left the drain loop spinning without reading.)
TEST(Server, ParsesRequestsSplitAtEveryByte) {
  LiveServer server(echo_path);
  const std::string requests =
      "POST /a%20b?q HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n"
      "GET /next HTTP/1.1\r\nHost: t\r\n\r\n";
  for (std::size_t split = 1; split < requests.size(); ++split) {
    SCOPED_TRACE(split);
    RawClient client(server.port());
    int on = 1;
    ::setsockopt(client.native(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    client.send(std::string_view(requests).substr(0, split));
    std::this_thread::sleep_for(1ms);  // lets the server read the first piece on its own
    client.send(std::string_view(requests).substr(split));
    EXPECT_EQ(client.read_reply().body, "/a b");
    EXPECT_EQ(client.read_reply().body, "/next");
  }
}

TEST(Server, RefusesMalformedRequests) {
  Limits limits;
  limits.max_header_bytes = 4096;
  LiveServer server(echo_path, limits);
  struct Case {
    std::string request;
    unsigned status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\n" + std::string(200, 'X') + ": " + std::string(20, 'b') + "\r\n" +
           std::string(4000, 'c') + "\r\n",
       431},                            // the limit holds mid-line too
      {"GET / HTTP/1.1\r\n\r\n", 400},  // no Host
      {"GET / HTTP/2.0\r\nHost: t\r\n\r\n", 505},
      {"GET /a b HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"G@T / HTTP/1.1\r\nHost: t\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: t\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40));
    RawClient client(server.port());
    client.send(c.request);
    auto reply = client.read_reply();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.get("Connection"), "close");
    EXPECT_TRUE(client.closed_by_server());
  }
}

TEST(Server, DrainsSmallBodiesAndClosesOnLargeOnes) {
  Limits limits;
  limits.max_drained_body = 1000;
  LiveServer server(echo_path, limits);

  RawClient small(server.port());
  small.send("POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n" +
             std::string(1000, 'b'));
  EXPECT_TRUE(small.read_reply().keep_alive);
  EXPECT_EQ(small.get("/next").body, "/next");

  RawClient large(server.port());
  large.send("POST /a HTTP/1.1\r\nHost: t\r\nContent-Length: 100000\r\n\r\n");
  auto reply = large.read_reply();
  EXPECT_EQ(reply.body, "/a");
  EXPECT_EQ(reply.get("Connection"), "close");
  EXPECT_TRUE(large.closed_by_server());

  RawClient chunked(server.port());  // no length up front: the drain itself stops it
  chunked.send("POST /a HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" +
               std::string(0x800, 'c') + "\r\n");
  EXPECT_EQ(chunked.read_reply().body, "/a");
  EXPECT_TRUE(chunked.closed_by_server());
}

TEST(Server, TimesOutSilentAndIdleClients) {
  Limits limits;
  limits.read_header_timeout = 200ms;
  limits.idle_timeout = 300ms;
  LiveServer server(echo_path, limits);
  struct Case {
    std::string_view what, sent;
  } cases[] = {
      {"silent", ""},
      {"half a header", "GET / HTTP/1.1\r\nHost:"},
      {"idle after a request", "GET / HTTP/1.1\r\nHost: t\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(server.port());
    auto start = std::chrono::steady_clock::now();
    if (!c.sent.empty()) client.send(c.sent);
    std::string raw = client.read_to_end();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 190ms);
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(raw.empty(), c.what != std::string_view("idle after a request"));
  }
}

// A client that leaves mid-reply fails the handler's writes and costs the server nothing else.
TEST(Server, ClientLeavingMidReplyFailsWritesQuietly) {
  std::promise<bool> wrote_after_leave;
  std::atomic<bool> once{false};
  LiveServer server([&](ReplyWriter& reply, const Request& request) {
    if (request.path != "/big" || once.exchange(true)) return echo_path(reply, request);
    std::string piece(64 * 1024, 'p');
    bool ok = true;
    for (int i = 0; i < 2000 && ok; ++i) ok = reply.write(piece);  // 128 MiB: more than buffers
    wrote_after_leave.set_value(ok);
  });
  {
    RawClient client(server.port());
    client.send("GET /big HTTP/1.1\r\nHost: t\r\n\r\n");
    char some[100];
    ASSERT_GT(::recv(client.native(), some, sizeof some, 0), 0);
  }  // closes
  auto result = wrote_after_leave.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  RawClient next(server.port());
  EXPECT_EQ(next.get("/after").body, "/after");
}

TEST(Server, BlockedHandlersDelayNoOtherConnection) {
  std::mutex mutex;
  std::condition_variable changed;
  int blocked = 0;
  bool release = false;
  LiveServer server([&](ReplyWriter& reply, const Request& request) {
    if (request.path == "/block") {
      std::unique_lock lock(mutex);
      ++blocked;
      changed.notify_all();
      changed.wait(lock, [&] { return release; });
    }
    reply.write(request.path);
  });

  auto waiting = clients_sending(server.port(), 64, "GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return blocked == 64; }));
  }

  auto start = std::chrono::steady_clock::now();
  RawClient fresh(server.port());
  EXPECT_EQ(fresh.get("/fast").body, "/fast");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);

  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (auto& client : waiting) EXPECT_EQ(client->read_reply().body, "/block");
}

// Workers are few; a client that sends its request slowly must not hold one while others wait.
TEST(Server, SlowClientsDelayNoOtherConnection) {
  LiveServer server(echo_path);
  auto slow = clients_sending(server.port(), 32, "GET /slow HTTP/1.1\r\n");
  std::this_thread::sleep_for(200ms);  // each is now being read, mid-request

  auto start = std::chrono::steady_clock::now();
  RawClient fresh(server.port());
  EXPECT_EQ(fresh.get("/fast").body, "/fast");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 50ms);
  for (auto& client : slow) {
    client->send("Host: t\r\n\r\n");
    EXPECT_EQ(client->read_reply().body, "/slow");
  }
}

// The threads taken on for blocked handlers serve again for the next ones that block, and leave
// once none has been needed for ten seconds.
TEST(Server, ThreadsTakenOnForBlockedHandlersAreReusedThenLeave) {
  auto threads = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                         std::filesystem::directory_iterator());
  };
  std::atomic<int> blocked = 0;
  std::atomic<bool> release = false;
  LiveServer server([&](ReplyWriter& reply, const Request& request) {
    ++blocked;
    while (!release) std::this_thread::sleep_for(1ms);
    reply.write(request.path);
  });
  std::this_thread::sleep_for(50ms);  // every worker has started
  const auto before = threads();

  auto block_sixteen = [&] {
    blocked = 0;
    release = false;
    auto waiting = clients_sending(server.port(), 16, "GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
    for (int i = 0; i < 1000 && blocked < 16; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(blocked, 16);
    // Each blocked worker has been replaced, so the others still serve.
    for (int i = 0; i < 100 && threads() < before + 16; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threads(), before + 16);
    release = true;
    for (auto& client : waiting) EXPECT_EQ(client->read_reply().body, "/block");
  };
  block_sixteen();
  block_sixteen();  // served by the same threads: none more

  for (int i = 0; i < 150 && threads() > before; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(threads(), before);
}

// Connections that never send a request once filled every slot and locked real clients out
// until they timed out; at the limit the one idle longest now makes room.
TEST(Server, AtTheLimitClosesTheConnectionIdleLongest) {
  Limits limits;
  limits.max_connections = 4;
  LiveServer server(echo_path, limits);
  // Idle in both ways: kept alive after a request, or never sent a byte. The pauses order
  // them by how long they have been waiting.
  RawClient kept(server.port());
  EXPECT_EQ(kept.get("/kept").body, "/kept");
  std::this_thread::sleep_for(50ms);
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 3; ++i) {
    silent.push_back(std::make_unique<RawClient>(server.port()));
    std::this_thread::sleep_for(50ms);
  }

  RawClient fresh(server.port());
  EXPECT_EQ(fresh.get("/fresh").body, "/fresh");
  EXPECT_TRUE(kept.closed_by_server());
  RawClient next(server.port());
  EXPECT_EQ(next.get("/next").body, "/next");
  EXPECT_TRUE(silent[0]->closed_by_server());
  // The one just served is idle again, but the silent ones have waited longer.
  RawClient third(server.port());
  EXPECT_EQ(third.get("/third").body, "/third");
  EXPECT_TRUE(silent[1]->closed_by_server());
  EXPECT_EQ(fresh.get("/again").body, "/again");
}

TEST(Server, AtTheLimitWithEveryConnectionBusyClosesNewOnesAtOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  int blocked = 0;
  bool release = false;
  Limits limits;
  limits.max_connections = 4;
  LiveServer server(
      [&](ReplyWriter& reply, const Request& request) {
        if (request.path == "/block") {
          std::unique_lock lock(mutex);
          ++blocked;
          changed.notify_all();
          // Bounded, so that a failing check cannot leave the server waiting on us.
          changed.wait_for(lock, 10s, [&] { return release; });
        }
        reply.write(request.path);
      },
      limits);
  // Longest in the server but still sending its request: being read, so not idle.
  RawClient reading(server.port());
  reading.send("GET /read HTTP/1.1\r\n");
  auto handled = clients_sending(server.port(), 3, "GET /block HTTP/1.1\r\nHost: t\r\n\r\n");
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return blocked == 3; }));
  }

  auto start = std::chrono::steady_clock::now();
  RawClient refused(server.port());
  EXPECT_TRUE(refused.closed_by_server());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);

  reading.send("Host: t\r\n\r\n");
  EXPECT_EQ(reading.read_reply().body, "/read");
  std::this_thread::sleep_for(50ms);  // idle before the others: its reply may precede its wait
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (auto& client : handled) EXPECT_EQ(client->read_reply().body, "/block");
  // Every connection is idle again: a new one is served in place of the one idle longest.
  RawClient again(server.port());
  EXPECT_EQ(again.get("/again").body, "/again");
  EXPECT_TRUE(reading.closed_by_server());
}

// Out of descriptors, the server stops taking connections for a while instead of spinning on
// accept, and takes the waiting ones once descriptors are free again.
TEST(Server, OutOfDescriptorsBacksOffThenAcceptsAgain) {
#if defined(__SANITIZE_ADDRESS__)
  // That build checks undefined behaviour too, and its check of a virtual call may open a pipe
  // to probe memory: with no descriptor left it reports a false "invalid vptr".
  GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own";
#endif
  LiveServer server(echo_path);
  const std::uint16_t port = server.port();
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(client + 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> fillers;
  for (int fd; (fd = ::dup(client)) >= 0;) fillers.push_back(fd);

  // Connecting takes no descriptor of ours; taking the connection would take the server one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  std::string request = "GET /late HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(client, request.data(), request.size(), 0),
            static_cast<ssize_t>(request.size()));

  auto cpu = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  };
  const auto cpu_before = cpu();
  std::this_thread::sleep_for(300ms);
  EXPECT_LT(cpu() - cpu_before, 100ms);

  for (int fd : fillers) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  std::string received;
  char piece[4096];
  for (;;) {
    pollfd ready{client, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "no reply within 5 s";
    ssize_t n = ::recv(client, piece, sizeof piece, 0);
    if (n <= 0) break;
    received.append(piece, static_cast<std::size_t>(n));
  }
  ::close(client);
  EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << received;
  EXPECT_TRUE(received.ends_with("\r\n\r\n/late")) << received;
}

TEST(Server, HandlerExceptionBecomes500AndServingGoesOn) {
  LiveServer server([](ReplyWriter& reply, const Request& request) {
    // Bytes the writer still holds are dropped for the 500; bytes sent cannot be taken back.
    if (request.path == "/held") reply.write(std::string(3000, 'h'));
    if (request.path == "/sent") reply.write(std::string(64 * 1024, 's'));
    if (request.path != "/ok") throw std::runtime_error("boom");
    echo_path(reply, request);
  });
  for (std::string path : {"/throw", "/held"}) {
    SCOPED_TRACE(path);
    ::testing::internal::CaptureStderr();
    RawClient client(server.port());
    auto reply = client.get(path);
    std::string noted = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply.status, 500u);
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(noted, "http: handler failed: boom\n");
  }
  {
    ::testing::internal::CaptureStderr();
    RawClient client(server.port());
    client.send("GET /sent HTTP/1.1\r\nHost: t\r\n\r\n");
    std::string received = client.read_to_end();  // a cut chunked body, then the close
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_FALSE(received.ends_with("0\r\n\r\n"));
  }
  RawClient next(server.port());
  EXPECT_EQ(next.get("/ok").body, "/ok");
}

}  // namespace
}  // namespace wiremap::http
