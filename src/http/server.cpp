// The listener and its workers. One epoll set holds the listening socket and every connection
// that waits for input; a few worker threads (one per CPU this process may run on) take ready
// ones from it one at a time and serve them on the spot, so under load no thread switch
// separates one request from the next.
//
// A worker that is about to wait on one client (every socket wait says so first) or that has
// been busy with one connection for a whole tick (a handler that blocks) is replaced at once
// by a new worker and leaves when it is done; so a handler that blocks delays no other
// connection. The thread in serve() keeps the clock: it ends connections whose time is up and
// replaces workers that are stuck.
#include "http/http.hpp"

#include "http/detail/connection.hpp"
#include "http/detail/wait_notice.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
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

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Workers run handlers that parse JSON (the decoder recurses once per nesting level, up to its
// depth limit) and talk TLS; 2 MiB is ample for them, sanitizer builds included (the stack is
// reserved, not committed).
constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;
// How often the clock thread looks: the granularity of time-outs and of noticing a stuck
// worker.
constexpr milliseconds kTick{10};
// How long a closing connection may still send before we close it anyway.
constexpr milliseconds kLinger{500};
// Connections taken per turn at the listener, so that accepting cannot starve serving.
constexpr int kAcceptBatch = 64;
// How long a worker that was replaced stays to take the place of the next one that must wait,
// before it leaves: saves starting a thread per wait on NetBox or a slow client.
constexpr std::chrono::seconds kSpareLife{10};

// Where a connection is: being served, or waiting in the epoll set for its first request, its
// next request, or the end of its input after we closed our side.
enum class Place { working, first_request, next_request, lingering };
constexpr std::size_t kPlaces = 4;

struct Slot {
  int fd;
  Place place;
  steady_clock::time_point since;  // when it began to wait
  bool closing = false;            // shut down by us; its next turn ends it
};

// A connection and what only the worker serving it touches. Workers hand it to one another
// through the epoll set (one-shot, so one worker at a time) and its hand-over lock.
struct Client {
  Client(int fd, const Handler& handler, const Limits& limits)
      : fd(fd), connection(fd, handler, limits) {}
  int fd;
  detail::Connection connection;
  std::list<Slot>::iterator slot;
  bool lingering = false;
  std::mutex hand_over;  // held while a turn is armed; see serve_turn
};

struct Worker {
  std::atomic<std::uint64_t> turns{0};  // events taken
  std::atomic<bool> busy{false};        // serving one now
  std::atomic<bool> replaced{false};    // another worker took its place
  std::uint64_t turns_seen = 0;         // by the clock, at its last tick
};

// What the clock thread and every worker share; it outlives whichever ends last.
struct Shared {
  Handler handler;
  Limits limits;
  int epoll = -1;
  int listener = -1;
  int wake = -1;  // an eventfd: readable once every worker must leave
  std::size_t wanted_workers = 2;

  std::mutex mutex;
  std::condition_variable changed;
  std::array<std::list<Slot>, kPlaces> places;
  std::list<Worker> workers;
  std::size_t serving_workers = 0;  // workers not replaced
  std::size_t threads = 0;          // worker threads alive
  std::size_t spares = 0;           // replaced workers waiting to serve again
  std::size_t spares_called = 0;    // of those, told to serve and not yet up
  std::condition_variable spare_wanted;
  std::size_t active = 0;   // connections open
  std::size_t closing = 0;  // of those, shut down by us and not yet gone
  bool stopping = false;
  std::optional<steady_clock::time_point> resume_accepting;  // after running out of descriptors
  milliseconds backoff{0};

  ~Shared() {
    for (int fd : {epoll, listener, wake}) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::list<Slot>& at(Place place) { return places[static_cast<std::size_t>(place)]; }

  void move(std::list<Slot>::iterator slot, Place to) {
    if (slot->place == to) return;
    at(to).splice(at(to).end(), at(slot->place), slot);
    slot->place = to;
  }

  // Shuts the connection down; its worker sees the end of input and closes it. Locked.
  void shut_down(std::list<Slot>::iterator slot) {
    ::shutdown(slot->fd, SHUT_RDWR);
    if (!slot->closing) ++closing;
    slot->closing = true;
    move(slot, Place::working);
  }

  // Makes room for a new connection by shutting down the one idle longest, whether it never
  // sent a request or waits for its next one; false when every connection is busy. Locked.
  bool close_longest_idle() {
    auto& fresh = at(Place::first_request);
    auto& kept = at(Place::next_request);
    if (fresh.empty() && kept.empty()) return false;
    bool fresh_first =
        kept.empty() || (!fresh.empty() && fresh.front().since <= kept.front().since);
    shut_down(fresh_first ? fresh.begin() : kept.begin());
    return true;
  }

  // Ends the waits whose time is up. Each list is in the order its connections began to wait,
  // and all in one list wait equally long, so only their fronts need looking at. Locked.
  void expire(steady_clock::time_point now) {
    auto expire_list = [&](Place place, milliseconds wait) {
      auto& list = at(place);
      while (!list.empty() && list.front().since + wait <= now) shut_down(list.begin());
    };
    expire_list(Place::first_request, limits.read_header_timeout);
    expire_list(Place::next_request, limits.idle_timeout);
    expire_list(Place::lingering, kLinger);
  }
};

// Asks the epoll set for one turn when `fd` has input; `key` comes back with the event.
bool watch_once(int epoll, int operation, int fd, void* key) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLONESHOT;
  event.data.ptr = key;
  return ::epoll_ctl(epoll, operation, fd, &event) == 0;
}

// Waits for the connection's next input on its behalf: it becomes the next turn of whichever
// worker is free then. False if it cannot be watched (the caller then closes it).
[[nodiscard]] bool park(Shared& shared, Client* client, Place place) {
  {
    std::lock_guard lock(shared.mutex);
    Slot& slot = *client->slot;
    if (shared.stopping && !slot.closing) shared.shut_down(client->slot);
    slot.since = steady_clock::now();
    if (!slot.closing) shared.move(client->slot, place);
  }
  std::lock_guard hand_over(client->hand_over);
  return watch_once(shared.epoll, EPOLL_CTL_MOD, client->fd, client);
}

// Closes a connection whose turn has ended for good. Gone from every list before close(), so
// neither stop() nor a new connection that needs room ever shuts down a reused descriptor.
void finish(Shared& shared, Client* client) {
  {
    std::lock_guard lock(shared.mutex);
    if (client->slot->closing) --shared.closing;
    shared.at(client->slot->place).erase(client->slot);
    --shared.active;
  }
  ::close(client->fd);
  delete client;
  shared.changed.notify_all();
}

// One turn of a connection whose socket has input (or has ended).
void serve_turn(Shared& shared, Client* client) {
  // Arming the next turn and taking it meet here, so that the taker sees all the previous turn
  // did (thread sanitizers cannot see the hand-over through epoll itself).
  { std::lock_guard hand_over(client->hand_over); }
  bool closing;
  {
    std::lock_guard lock(shared.mutex);
    shared.move(client->slot, Place::working);
    closing = client->slot->closing;
  }
  if (!client->lingering) {
    if (!closing && client->connection.serve_ready() == detail::Connection::Next::wait) {
      Place next = client->connection.answered_any() ? Place::next_request : Place::first_request;
      if (!park(shared, client, next)) finish(shared, client);
      return;
    }
    client->connection.begin_close();
    client->lingering = true;
  }
  if (client->connection.discard_ready() || !park(shared, client, Place::lingering)) {
    finish(shared, client);
  }
}

void watch_listener(Shared& shared, int operation) {
  (void)watch_once(shared.epoll, operation, shared.listener, &shared.listener);
}

// At the connection limit a new connection takes the place of the one idle longest, as
// connections that never send a request must not lock real clients out. With every
// connection busy it is closed at once: answering it would need a write that could wait on
// the very client we cannot afford. Connections on their way out do not count against the
// limit, but there are never more of them than the limit.
void admit(Shared& shared, int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto* client = new Client(fd, shared.handler, shared.limits);
  {
    std::lock_guard lock(shared.mutex);
    std::size_t max = shared.limits.max_connections;
    bool full = shared.active - shared.closing >= max;
    if (shared.stopping || (full && (shared.closing >= max || !shared.close_longest_idle()))) {
      delete client;
      ::close(fd);
      return;
    }
    ++shared.active;
    auto& fresh = shared.at(Place::first_request);
    client->slot = fresh.insert(fresh.end(), Slot{fd, Place::first_request, steady_clock::now()});
  }
  if (!watch_once(shared.epoll, EPOLL_CTL_ADD, fd, client)) finish(shared, client);
}

// Takes the connections that are waiting, then watches the listener again.
void accept_ready(Shared& shared) {
  for (int taken = 0; taken < kAcceptBatch;) {
    int fd = ::accept4(shared.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      admit(shared, fd);
      ++taken;
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors or memory: the clock thread tries again later instead of spinning.
      std::lock_guard lock(shared.mutex);
      shared.backoff = std::clamp(shared.backoff * 2, milliseconds(5), milliseconds(1000));
      shared.resume_accepting = steady_clock::now() + shared.backoff;
      return;
    }
    break;
  }
  std::lock_guard lock(shared.mutex);
  shared.backoff = milliseconds(0);
  if (!shared.stopping) watch_listener(shared, EPOLL_CTL_MOD);
}

void start_workers(const std::shared_ptr<Shared>& shared);

// Lets another worker take `worker`'s place while it waits or works long. Locked.
void replace(const std::shared_ptr<Shared>& shared, Worker& worker) {
  if (worker.replaced.exchange(true, std::memory_order_relaxed)) return;
  --shared->serving_workers;
  start_workers(shared);
}

// Whether a worker that was replaced may serve on: at once when a place is free, else once
// it is called to replace another; false when it must leave.
bool rejoin(Shared& shared, Worker& worker) {
  std::unique_lock lock(shared.mutex);
  if (!shared.stopping && shared.serving_workers < shared.wanted_workers) {
    ++shared.serving_workers;
  } else {
    ++shared.spares;
    bool called = shared.spare_wanted.wait_for(
        lock, kSpareLife, [&] { return shared.stopping || shared.spares_called > 0; });
    --shared.spares;
    if (shared.stopping || !called) return false;
    --shared.spares_called;  // the caller has counted it as serving
  }
  worker.replaced.store(false, std::memory_order_relaxed);
  return true;
}

class WaitNotice final : public detail::WaitListener {
 public:
  WaitNotice(std::shared_ptr<Shared> shared, Worker& worker)
      : shared_(std::move(shared)), worker_(worker) {}

  void about_to_wait() override {
    if (worker_.replaced.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(shared_->mutex);
    replace(shared_, worker_);
  }

 private:
  std::shared_ptr<Shared> shared_;
  Worker& worker_;
};

struct WorkerStart {
  std::shared_ptr<Shared> shared;
  std::list<Worker>::iterator worker;
};

void* run_worker(void* argument) {
  std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(argument));
  Shared& shared = *start->shared;
  Worker& worker = *start->worker;
  WaitNotice notice(start->shared, worker);
  detail::listen_for_waits(&notice);
  for (;;) {
    epoll_event event{};
    int ready = ::epoll_wait(shared.epoll, &event, 1, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1 || event.data.ptr == &shared.wake) break;
    worker.busy.store(true, std::memory_order_relaxed);
    worker.turns.fetch_add(1, std::memory_order_relaxed);
    if (event.data.ptr == &shared.listener) {
      accept_ready(shared);
    } else {
      serve_turn(shared, static_cast<Client*>(event.data.ptr));
    }
    worker.busy.store(false, std::memory_order_relaxed);
    if (worker.replaced.load(std::memory_order_relaxed) && !rejoin(shared, worker)) break;
  }
  detail::listen_for_waits(nullptr);
  std::lock_guard lock(shared.mutex);
  if (!worker.replaced.load(std::memory_order_relaxed)) --shared.serving_workers;
  shared.workers.erase(start->worker);
  --shared.threads;
  shared.changed.notify_all();
  return nullptr;
}

// Starts workers until enough serve; a failure to start one is retried at the next tick.
// Locked.
void start_workers(const std::shared_ptr<Shared>& shared) {
  while (!shared->stopping && shared->serving_workers < shared->wanted_workers) {
    if (shared->spares > shared->spares_called) {
      ++shared->spares_called;
      ++shared->serving_workers;
      shared->spare_wanted.notify_one();
      continue;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_attr_setstacksize(&attributes, kWorkerStack);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto worker = shared->workers.emplace(shared->workers.end());
    auto* start = new WorkerStart{shared, worker};
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, run_worker, start);
    pthread_attr_destroy(&attributes);
    if (failed) {
      delete start;
      shared->workers.erase(worker);
      return;
    }
    ++shared->serving_workers;
    ++shared->threads;
  }
}

// Replaces the workers that have been busy with the same turn since the last tick. Locked.
void replace_stuck(const std::shared_ptr<Shared>& shared) {
  for (Worker& worker : shared->workers) {
    if (worker.replaced.load(std::memory_order_relaxed)) continue;
    std::uint64_t turns = worker.turns.load(std::memory_order_relaxed);
    bool stuck = worker.busy.load(std::memory_order_relaxed) && turns == worker.turns_seen;
    worker.turns_seen = turns;
    if (stuck) replace(shared, worker);
  }
}

std::size_t usable_cpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (::sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 2;
  return static_cast<std::size_t>(CPU_COUNT(&cpus));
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

class EpollServer final : public Server {
 public:
  EpollServer(std::shared_ptr<Shared> shared, std::uint16_t port)
      : shared_(std::move(shared)), port_(port) {}

  ~EpollServer() override {
    stop();
    // Handlers may refer to what our owner owns: wait until the last one has returned.
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->active == 0; });
    std::uint64_t one = 1;
    (void)!::write(shared_->wake, &one, sizeof one);
    shared_->changed.wait(lock, [&] { return shared_->threads == 0; });
  }

  std::uint16_t port() const override { return port_; }

  void serve() override {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) return;
    start_workers(shared_);
    watch_listener(*shared_, EPOLL_CTL_ADD);
    while (!shared_->changed.wait_for(lock, kTick, [&] { return shared_->stopping; })) {
      auto now = steady_clock::now();
      shared_->expire(now);
      replace_stuck(shared_);
      start_workers(shared_);
      if (shared_->resume_accepting && *shared_->resume_accepting <= now) {
        shared_->resume_accepting.reset();
        watch_listener(*shared_, EPOLL_CTL_MOD);
      }
    }
  }

  void stop() override {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->stopping = true;
    (void)::epoll_ctl(shared_->epoll, EPOLL_CTL_DEL, shared_->listener, nullptr);
    for (auto& list : shared_->places) {
      for (const Slot& slot : list) ::shutdown(slot.fd, SHUT_RDWR);
    }
    shared_->changed.notify_all();
    shared_->spare_wanted.notify_all();
  }

 private:
  std::shared_ptr<Shared> shared_;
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
  auto shared = std::make_shared<Shared>();
  shared->listener = fd;
  shared->handler = std::move(handler);
  shared->limits = limits;
  shared->wanted_workers = std::max<std::size_t>(2, usable_cpus());
  shared->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (shared->epoll < 0) return fail(prefix + "epoll_create1: " + reason(errno));
  shared->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->wake < 0) return fail(prefix + "eventfd: " + reason(errno));
  epoll_event event{};
  event.events = EPOLLIN;  // level-triggered: every worker sees it
  event.data.ptr = &shared->wake;
  if (::epoll_ctl(shared->epoll, EPOLL_CTL_ADD, shared->wake, &event) != 0) {
    return fail(prefix + "epoll_ctl: " + reason(errno));
  }
  return std::unique_ptr<Server>(new EpollServer(std::move(shared), ntohs(bound.sin_port)));
}

}  // namespace wiremap::http
