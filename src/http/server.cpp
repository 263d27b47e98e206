// The listener: one accept loop (Boost.Asio) on the thread that calls serve(), and one thread
// per connection, so a handler that blocks delays no other connection.
#include "http/http.hpp"

#include "http/detail/connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>

namespace wiremap::http {
namespace {

namespace asio = boost::asio;

// Connection threads run handlers that parse JSON (the decoder recurses once per nesting level,
// up to its depth limit) and talk TLS; 2 MiB is ample for them, sanitizer builds included, and
// thousands of idle connections stay cheap (the stack is reserved, not committed).
constexpr std::size_t kConnectionStack = 2 * 1024 * 1024;

// One running connection as the shared state sees it.
struct Slot {
  int fd;
  bool idle = false;     // waiting for a request: may be closed to make room
  bool closing = false;  // shut down to make room; its thread is on its way out
};

// What the accept loop and every connection thread share; it outlives whichever ends last.
//
// Every running connection has a slot in exactly one of two lists. `idle` holds those waiting
// for a request in the order they began to wait, so its front has been idle longest; `working`
// holds the rest. A connection moves between them by splicing its own node: no allocation and
// one short lock per change.
struct Shared {
  Handler handler;
  Limits limits;
  std::mutex mutex;
  std::condition_variable connection_ended;
  std::list<Slot> idle;
  std::list<Slot> working;
  std::size_t active = 0;   // connection threads alive
  std::size_t closing = 0;  // of those, shut down to make room and not yet gone
  bool stopping = false;

  // Shuts down the connection idle longest so that a new one can take its place; false when
  // every connection is busy. Its thread then sees the end of input and leaves.
  bool close_longest_idle() {
    if (idle.empty()) return false;
    auto victim = idle.begin();
    ::shutdown(victim->fd, SHUT_RDWR);
    victim->idle = false;
    victim->closing = true;
    working.splice(working.end(), idle, victim);
    ++closing;
    return true;
  }
};

struct ConnectionStart {
  std::shared_ptr<Shared> shared;
  int fd;
};

// Keeps the connection's slot in the list that matches what it is doing.
class SlotWatch final : public detail::IdleWatch {
 public:
  SlotWatch(Shared& shared, std::list<Slot>::iterator slot) : shared_(shared), slot_(slot) {}

  void waiting() override {
    std::lock_guard lock(shared_.mutex);
    if (slot_->closing) return;
    slot_->idle = true;
    shared_.idle.splice(shared_.idle.end(), shared_.working, slot_);
  }

  void busy() override {
    std::lock_guard lock(shared_.mutex);
    if (!slot_->idle) return;
    slot_->idle = false;
    shared_.working.splice(shared_.working.end(), shared_.idle, slot_);
  }

 private:
  Shared& shared_;
  std::list<Slot>::iterator slot_;
};

void* run_connection(void* argument) {
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(argument));
  Shared& shared = *start->shared;
  int fd = start->fd;
  std::optional<std::list<Slot>::iterator> slot;
  {
    std::lock_guard lock(shared.mutex);
    if (!shared.stopping) slot = shared.working.insert(shared.working.end(), Slot{fd});
  }
  if (slot) {
    SlotWatch watch(shared, *slot);
    detail::serve_connection(fd, shared.handler, shared.limits, watch);
    detail::linger_before_close(fd);
    // Gone from both lists before close(), so neither stop() nor a new connection that needs
    // room ever shuts down a reused descriptor.
    std::lock_guard lock(shared.mutex);
    if ((*slot)->closing) --shared.closing;
    ((*slot)->idle ? shared.idle : shared.working).erase(*slot);
  }
  ::close(fd);
  std::lock_guard lock(shared.mutex);
  --shared.active;
  shared.connection_ended.notify_all();
  return nullptr;
}

bool spawn_connection(const std::shared_ptr<Shared>& shared, int fd) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kConnectionStack);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto* start = new ConnectionStart{shared, fd};
  pthread_t thread;
  int failed = pthread_create(&thread, &attributes, run_connection, start);
  pthread_attr_destroy(&attributes);
  if (failed) delete start;
  return failed == 0;
}

// Go-style reason text: strerror without its capital ("address already in use").
std::string reason(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::optional<sockaddr_in> parse_address(std::string_view address) {
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(address.substr(0, colon));
  std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || error != std::errc{} || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return std::nullopt;
  }
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &socket_address.sin_addr) != 1) return std::nullopt;
  return socket_address;
}

class ThreadedServer final : public Server {
 public:
  ThreadedServer(int fd, std::uint16_t port, Handler handler, Limits limits)
      : shared_(std::make_shared<Shared>()), acceptor_(io_), backoff_(io_), port_(port) {
    shared_->handler = std::move(handler);
    shared_->limits = limits;
    acceptor_.assign(asio::ip::tcp::v4(), fd);
  }

  ~ThreadedServer() override {
    stop();
    // Handlers may refer to what our owner owns: wait until the last one has returned.
    std::unique_lock lock(shared_->mutex);
    shared_->connection_ended.wait(lock, [&] { return shared_->active == 0; });
  }

  std::uint16_t port() const override { return port_; }

  void serve() override {
    await_connections();
    io_.run();
  }

  void stop() override {
    io_.stop();
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    for (const Slot& slot : shared_->idle) ::shutdown(slot.fd, SHUT_RDWR);
    for (const Slot& slot : shared_->working) ::shutdown(slot.fd, SHUT_RDWR);
  }

 private:
  void await_connections() {
    acceptor_.async_wait(asio::socket_base::wait_read, [this](boost::system::error_code ec) {
      if (ec) return;
      accept_ready();
    });
  }

  // Takes every connection that is waiting, then waits again.
  void accept_ready() {
    for (;;) {
      int fd = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        admit(fd);
        continue;
      }
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        back_off();  // out of descriptors or memory: retry later instead of spinning
        return;
      }
      backoff_delay_ = std::chrono::milliseconds(0);
      await_connections();
      return;
    }
  }

  void back_off() {
    backoff_delay_ = std::clamp(backoff_delay_ * 2, std::chrono::milliseconds(5),
                                std::chrono::milliseconds(1000));
    backoff_.expires_after(backoff_delay_);
    backoff_.async_wait([this](boost::system::error_code ec) {
      if (!ec) accept_ready();
    });
  }

  // At the connection limit a new connection takes the place of the one idle longest, as
  // connections that never send a request must not lock real clients out. With every
  // connection busy it is closed at once: answering it would need a write that could wait on
  // the very client we cannot afford. Connections on their way out do not count against the
  // limit, but there are never more of them than the limit.
  void admit(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard lock(shared_->mutex);
      std::size_t max = shared_->limits.max_connections;
      bool full = shared_->active - shared_->closing >= max;
      if (shared_->stopping ||
          (full && (shared_->closing >= max || !shared_->close_longest_idle()))) {
        ::close(fd);
        return;
      }
      ++shared_->active;
    }
    if (!spawn_connection(shared_, fd)) {
      ::close(fd);
      std::lock_guard lock(shared_->mutex);
      --shared_->active;
      shared_->connection_ended.notify_all();
    }
  }

  std::shared_ptr<Shared> shared_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer backoff_;
  std::chrono::milliseconds backoff_delay_{0};
  std::uint16_t port_;
};

}  // namespace

Result<std::unique_ptr<Server>> Server::listen(std::string_view address, Handler handler,
                                               Limits limits) {
  // A client that goes away mid-reply must cost us a failed write, not the process (sendfile
  // has no MSG_NOSIGNAL).
  std::signal(SIGPIPE, SIG_IGN);

  std::string prefix = "listen tcp " + std::string(address) + ": ";
  auto socket_address = parse_address(address);
  if (!socket_address) return fail(prefix + "invalid address");

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(prefix + "socket: " + reason(errno));
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // restart while old ones linger
  auto failed = [&](const char* call) {
    int error = errno;
    ::close(fd);
    return fail(prefix + call + ": " + reason(error));
  };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&*socket_address), sizeof *socket_address) !=
      0) {
    return failed("bind");
  }
  if (::listen(fd, SOMAXCONN) != 0) return failed("listen");
  sockaddr_in bound{};
  socklen_t size = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
    return failed("getsockname");
  }
  try {
    return std::unique_ptr<Server>(
        new ThreadedServer(fd, ntohs(bound.sin_port), std::move(handler), limits));
  } catch (const std::exception& e) {
    ::close(fd);
    return fail(prefix + e.what());
  }
}

}  // namespace wiremap::http
