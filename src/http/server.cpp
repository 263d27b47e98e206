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
#include <mutex>
#include <unordered_set>

namespace wiremap::http {
namespace {

namespace asio = boost::asio;

// Connection threads run handlers that parse JSON (the decoder recurses once per nesting level,
// up to its depth limit) and talk TLS; 2 MiB is ample for them, sanitizer builds included, and
// thousands of idle connections stay cheap (the stack is reserved, not committed).
constexpr std::size_t kConnectionStack = 2 * 1024 * 1024;

// What the accept loop and every connection thread share; it outlives whichever ends last.
struct Shared {
  Handler handler;
  Limits limits;
  std::mutex mutex;
  std::condition_variable idle;
  std::unordered_set<int> open;  // sockets of running connections
  std::size_t active = 0;        // connection threads alive
  bool stopping = false;
};

struct ConnectionStart {
  std::shared_ptr<Shared> shared;
  int fd;
};

void* run_connection(void* argument) {
  std::unique_ptr<ConnectionStart> start(static_cast<ConnectionStart*>(argument));
  Shared& shared = *start->shared;
  int fd = start->fd;
  bool serve = false;
  {
    std::lock_guard lock(shared.mutex);
    serve = !shared.stopping;
    if (serve) shared.open.insert(fd);
  }
  if (serve) {
    detail::serve_connection(fd, shared.handler, shared.limits);
    detail::linger_before_close(fd);
  }
  {
    std::lock_guard lock(shared.mutex);
    shared.open.erase(fd);  // before close(), so stop() never touches a reused descriptor
  }
  ::close(fd);
  std::lock_guard lock(shared.mutex);
  --shared.active;
  shared.idle.notify_all();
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
    shared_->idle.wait(lock, [&] { return shared_->active == 0; });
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
    for (int fd : shared_->open) ::shutdown(fd, SHUT_RDWR);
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

  // Over the connection limit a new connection is closed at once: answering it would need a
  // write that could wait on the very client we cannot afford.
  void admit(int fd) {
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->stopping || shared_->active >= shared_->limits.max_connections) {
        ::close(fd);
        return;
      }
      ++shared_->active;
    }
    if (!spawn_connection(shared_, fd)) {
      ::close(fd);
      std::lock_guard lock(shared_->mutex);
      --shared_->active;
      shared_->idle.notify_all();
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
