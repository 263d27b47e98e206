#include "inventory/detail/client.hpp"

#include "inventory/detail/content_coding.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace wiremap::inventory::detail {
namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string upper_then_lower(const char* upper, const char* lower) {
  std::string value = env(upper);
  return value.empty() ? env(lower) : value;
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

struct EasyFree {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// When the TLS handshake of a transfer's new connection began; OpenSSL's info callback sets
// it. Shared with the connection's SSL_CTX, which can outlive the transfer.
struct HandshakeMark {
  std::optional<Clock::time_point> started;
};

}  // namespace

// One exchange in flight. The request thread fills it in and waits on `done`; from the moment
// it is queued until `done` is set, only the engine's thread touches it, apart from `cancel`.
struct Transfer {
  std::unique_ptr<curl_slist, ListFree> headers;  // outlives the handle that points to it
  std::unique_ptr<CURL, EasyFree> easy{curl_easy_init()};
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
  char error[CURL_ERROR_SIZE] = {};
  Clock::time_point start;
  CURLcode result = CURLE_OK;
  std::optional<std::string> abandoned;  // why the engine gave up on it, if it did
  std::shared_ptr<HandshakeMark> handshake = std::make_shared<HandshakeMark>();
  std::atomic<bool> cancel{false};  // set by the owner to have the engine drop the transfer
  std::promise<void> done;
  std::future<void> over = done.get_future();
};

namespace {

size_t keep_body(char* data, size_t, size_t size, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  if (t->body.empty()) {
    curl_off_t length = -1;
    curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0) t->body.reserve(std::min(static_cast<std::size_t>(length), t->max_bytes));
  }
  if (t->body.size() + size > t->max_bytes) {
    t->too_large = true;
    return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, size);
  return size;
}

long microseconds(CURL* easy, CURLINFO what) {
  curl_off_t value = 0;
  curl_easy_getinfo(easy, what, &value);
  return static_cast<long>(value);
}

// libcurl makes an SSL_CTX for each new TLS connection and shows it to us before the
// handshake; we tag it with the transfer's mark and watch for the handshake's start.
struct Tag {
  std::shared_ptr<HandshakeMark> mark;
};

void free_tag(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Tag*>(ptr);
}

int tag_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_tag);
  return index;
}

void on_tls_event(const SSL* ssl, int where, int) {
  if (!(where & SSL_CB_HANDSHAKE_START)) return;
  auto* tag = static_cast<Tag*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), tag_index()));
  if (tag && !tag->mark->started) tag->mark->started = Clock::now();
}

CURLcode tag_tls_context(CURL*, void* ssl_ctx, void* userdata) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* t = static_cast<Transfer*>(userdata);
  if (SSL_CTX_set_ex_data(ctx, tag_index(), new Tag{t->handshake}) == 1) {
    SSL_CTX_set_info_callback(ctx, on_tls_event);
  }
  return CURLE_OK;
}

std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// What went wrong, as "operation: reason".
std::string failure_text(const Transfer& t, const Limits& limits) {
  CURL* easy = t.easy.get();
  std::string detail = t.error[0] ? t.error : curl_easy_strerror(t.result);
  switch (t.result) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "resolve host: " + detail;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "resolve proxy: " + detail;
    case CURLE_COULDNT_CONNECT: {
      long os_error = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
      if (os_error != 0)
        return "connect: " + lower_first(std::strerror(static_cast<int>(os_error)));
      return "connect: " + detail;
    }
    case CURLE_OPERATION_TIMEDOUT: {
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.start);
      if (microseconds(easy, CURLINFO_PRETRANSFER_TIME_T) == 0) {
        if (t.handshake->started) return "TLS handshake: " + detail;
        return "connect: timed out after " + duration_text(limits.connect);
      }
      // libcurl's clock starts a little after ours and rounds to milliseconds, so the total
      // bound may fire a hair before our clock says so; and a stall cannot fire sooner than the
      // stall bound.
      if (elapsed + std::chrono::milliseconds(100) >= limits.total || elapsed < limits.stall) {
        return "read reply: no complete reply within " + duration_text(limits.total);
      }
      return "read reply: no data for " + duration_text(limits.stall);
    }
    case CURLE_PEER_FAILED_VERIFICATION:
      return "TLS handshake: server certificate not trusted: " + detail;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return "TLS handshake: " + detail;
    case CURLE_WRITE_ERROR:
    case CURLE_FILESIZE_EXCEEDED:
      if (t.too_large || t.result == CURLE_FILESIZE_EXCEEDED) {
        return "read reply: larger than " + size_text(t.max_bytes);
      }
      return "read reply: " + detail;
    case CURLE_BAD_CONTENT_ENCODING:
      return "read reply: bad gzip data: " + detail;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return "read reply: " + detail;
    case CURLE_SEND_ERROR:
      return "send request: " + detail;
    case CURLE_PROXY:
      return "proxy: " + detail;
    default:
      return detail;
  }
}

template <class T>
void set(CURL* easy, CURLoption option, T value) {
  curl_easy_setopt(easy, option, value);
}

void configure(Transfer& t, const Exchange& exchange, const ClientOptions& options) {
  CURL* easy = t.easy.get();
  const Limits& limits = options.limits;
  set(easy, CURLOPT_URL, exchange.url.c_str());
  set(easy, CURLOPT_HTTPGET, 1L);
  set(easy, CURLOPT_FOLLOWLOCATION, 0L);  // our own code follows, with our own rules
  set(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(easy, CURLOPT_PIPEWAIT, 1L);  // wait for a connection that may multiplex, not a new one
  set(easy, CURLOPT_NOSIGNAL, 1L);
  set(easy, CURLOPT_BUFFERSIZE, 256L * 1024);  // pages are megabytes; fewer, larger reads

  // libcurl's connect phase takes in name lookup, TCP and TLS; the engine enforces the two
  // bounds apart, and this is the backstop for both.
  set(easy, CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>((limits.connect + limits.handshake).count()));
  set(easy, CURLOPT_TIMEOUT_MS,
      static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(limits.total).count()));
  set(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.stall.count()));
  set(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  set(easy, CURLOPT_TCP_KEEPIDLE, 30L);
  set(easy, CURLOPT_TCP_KEEPINTVL, 30L);
  set(easy, CURLOPT_MAXAGE_CONN, 90L);  // idle connections are reused for up to 90 s

  // We inflate the reply ourselves, once it is whole and on the thread that reads it: in one
  // piece into a buffer of the size its trailer states, and not on the thread that serves every
  // transfer.
  set(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_slist* list = curl_slist_append(nullptr, "Accept-Encoding: gzip");
  for (const auto& line : exchange.headers) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown) list = grown;
  }
  t.headers.reset(list);
  set(easy, CURLOPT_HTTPHEADER, list);

  // Set even when empty: an empty string stops libcurl from reading the environment itself,
  // which it does in a different order from ours.
  set(easy, CURLOPT_PROXY, options.proxy.url.c_str());
  set(easy, CURLOPT_NOPROXY, options.proxy.no_proxy.c_str());
  set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  set(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  set(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  set(easy, CURLOPT_SSL_CTX_FUNCTION, tag_tls_context);
  set(easy, CURLOPT_SSL_CTX_DATA, &t);
  if (!options.trust.ca_file.empty()) {
    set(easy, CURLOPT_CAINFO, options.trust.ca_file.c_str());
    set(easy, CURLOPT_PROXY_CAINFO, options.trust.ca_file.c_str());
  }
  if (!options.trust.ca_dir.empty()) {
    set(easy, CURLOPT_CAPATH, options.trust.ca_dir.c_str());
    set(easy, CURLOPT_PROXY_CAPATH, options.trust.ca_dir.c_str());
  }

  t.max_bytes = limits.max_reply_bytes;
  set(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_reply_bytes));
  set(easy, CURLOPT_WRITEFUNCTION, keep_body);
  set(easy, CURLOPT_WRITEDATA, &t);
  set(easy, CURLOPT_ERRORBUFFER, t.error);
  set(easy, CURLOPT_PRIVATE, &t);
}

// Every Content-Encoding header of the final reply, joined as one list; nullopt for none.
std::optional<std::string> content_encoding(CURL* easy) {
  std::optional<std::string> value;
  curl_header* header = nullptr;
  for (size_t i = 0;
       curl_easy_header(easy, "Content-Encoding", i, CURLH_HEADER, -1, &header) == CURLHE_OK; ++i) {
    value = value ? *value + ", " + header->value : std::string(header->value);
    if (i + 1 >= header->amount) break;
  }
  return value;
}

Result<Reply> reply_of(Transfer& t) {
  Reply reply;
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &reply.status);
  curl_header* location = nullptr;
  if (curl_easy_header(t.easy.get(), "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
    reply.location = location->value;
  }
  auto body = decode_content(std::move(t.body), content_encoding(t.easy.get()), t.max_bytes);
  if (!body) return fail("read reply: " + body.error().text);
  reply.body = std::move(*body);
  return reply;
}

void init_libcurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Proxy proxy_from_environment() {
  return {upper_then_lower("HTTPS_PROXY", "https_proxy"), upper_then_lower("NO_PROXY", "no_proxy")};
}

Trust trust_from_environment() {
  return {env("SSL_CERT_FILE"), env("SSL_CERT_DIR")};
}

struct Client::Engine {
  explicit Engine(ClientOptions o) : options(std::move(o)) {
    init_libcurl();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 100L);
    // No CURLMOPT_MAX_HOST_CONNECTIONS: it caps busy connections too, and transfers queued
    // behind it spend their connect bound waiting. HTTP/2 multiplexes on one connection anyway.
    thread = std::thread([this] { run(); });
  }

  ~Engine() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
  }

  // Called by request threads.
  bool submit(Transfer* t) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      pending.push_back(t);
    }
    curl_multi_wakeup(multi);
    return true;
  }

  // Called by a request thread whose Call is dropped; the engine then lets go of `t` soon.
  void cancel(Transfer* t) {
    t->cancel = true;
    curl_multi_wakeup(multi);
  }

  void run() {
    while (true) {
      if (!take_pending()) break;
      drop_cancelled();
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        finish(t, msg->data.result);
      }
      enforce_phase_bounds();
      // Wake at least every 200 ms while transfers run, for the phase bounds.
      curl_multi_poll(multi, nullptr, 0, active.empty() ? 10'000 : 200, nullptr);
    }
  }

  // Moves queued transfers into the multi handle; false once the client is stopping.
  bool take_pending() {
    std::deque<Transfer*> taken;
    bool stop = false;
    {
      std::lock_guard lock(mutex);
      taken.swap(pending);
      stop = stopping;
    }
    for (Transfer* t : taken) {
      if (CURLMcode rc = curl_multi_add_handle(multi, t->easy.get()); rc != CURLM_OK) {
        t->abandoned = std::string("start transfer: ") + curl_multi_strerror(rc);
        t->done.set_value();
        continue;
      }
      active.insert(t);
    }
    if (stop) {
      std::vector<Transfer*> all(active.begin(), active.end());
      for (Transfer* t : all) abandon(t, "client stopped");
    }
    return !stop;
  }

  void drop_cancelled() {
    std::vector<Transfer*> cancelled;
    for (Transfer* t : active) {
      if (t->cancel) cancelled.push_back(t);
    }
    for (Transfer* t : cancelled) abandon(t, "abandoned");
  }

  void finish(Transfer* t, CURLcode result) {
    curl_multi_remove_handle(multi, t->easy.get());
    active.erase(t);
    t->result = result;
    t->done.set_value();  // the request thread owns `t` from here on
  }

  void abandon(Transfer* t, std::string why) {
    t->abandoned = std::move(why);
    finish(t, CURLE_OPERATION_TIMEDOUT);
  }

  // libcurl has one bound for the whole connect phase; we want 30 s to connect and 10 s for
  // the TLS handshake after it. Until pre-transfer is reached, a transfer whose handshake has
  // not begun is still connecting (name lookup, TCP, a proxy's tunnel, or waiting for a
  // connection another transfer is opening).
  void enforce_phase_bounds() {
    auto now = Clock::now();
    const Limits& limits = options.limits;
    std::vector<std::pair<Transfer*, std::string>> late;
    for (Transfer* t : active) {
      if (microseconds(t->easy.get(), CURLINFO_PRETRANSFER_TIME_T) != 0) continue;
      if (t->handshake->started) {
        if (now - *t->handshake->started > limits.handshake) {
          late.emplace_back(t, "TLS handshake: timed out after " + duration_text(limits.handshake));
        }
      } else if (now - t->start > limits.connect) {
        late.emplace_back(t, "connect: timed out after " + duration_text(limits.connect));
      }
    }
    for (auto& [t, why] : late) abandon(t, std::move(why));
  }

  ClientOptions options;
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::deque<Transfer*> pending;         // guarded by mutex
  bool stopping = false;                 // guarded by mutex
  std::unordered_set<Transfer*> active;  // the engine's thread only
  std::thread thread;
};

Client::Client(ClientOptions options) : engine_(std::make_unique<Engine>(std::move(options))) {}

Client::~Client() = default;

Call::Call(Client& client, std::unique_ptr<Transfer> transfer)
    : client_(&client), transfer_(std::move(transfer)) {}

Call::Call(Error failed) : failed_(std::move(failed)) {}

Call::Call(Call&&) noexcept = default;

Call& Call::operator=(Call&& other) noexcept {
  if (this != &other) {
    abandon();
    client_ = other.client_;
    transfer_ = std::move(other.transfer_);
    failed_ = std::move(other.failed_);
  }
  return *this;
}

Call::~Call() {
  abandon();
}

// The engine holds a pointer to the transfer until `done`; it must let go before we free it.
void Call::abandon() {
  if (!transfer_) return;
  if (transfer_->over.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    client_->engine_->cancel(transfer_.get());
    transfer_->over.wait();
  }
  transfer_.reset();
}

Result<Reply> Call::wait() {
  if (failed_) return *failed_;
  if (!transfer_) return fail("start transfer: no exchange");
  std::unique_ptr<Transfer> t = std::move(transfer_);
  // The transfer's own time limits (CURLOPT_TIMEOUT and the phase bounds) end this wait.
  t->over.wait();
  if (t->abandoned) return fail(*t->abandoned);
  if (t->result != CURLE_OK) return fail(failure_text(*t, client_->engine_->options.limits));
  return reply_of(*t);
}

Call Client::start(const Exchange& exchange) {
  auto t = std::make_unique<Transfer>();
  if (!t->easy) return Call(fail("start transfer: out of memory"));
  configure(*t, exchange, engine_->options);
  t->start = Clock::now();
  if (!engine_->submit(t.get())) return Call(fail("client stopped"));
  return Call(*this, std::move(t));
}

Result<Reply> Client::get(const Exchange& exchange) {
  return start(exchange).wait();
}

Client& shared_client() {
  static Client* client = [] {
    ClientOptions options;
    options.proxy = proxy_from_environment();
    options.trust = trust_from_environment();
    options.user_agent = "wiremap/" WIREMAP_VERSION;
    return new Client(std::move(options));  // lives as long as the process
  }();
  return *client;
}

}  // namespace wiremap::inventory::detail
