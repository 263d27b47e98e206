// The shared HTTPS client: one libcurl multi handle, driven by the client's own thread, that
// every request thread hands its transfers to. The multi handle owns the pool of connections
// (HTTP/2 ones shared by concurrent transfers), the DNS cache and the TLS session cache, so all
// requests of the process reuse them; libcurl's share interface cannot share connections among
// concurrent threads, a multi handle can.
//
// get() sends one GET and reads its whole reply; redirects are not followed here. It answers the
// status, the Location and the body, or an error naming the operation that failed and why:
//   auto reply = client.get({"https://nb.example.com/api/dcim/devices/", {"Authorization: ..."}});
//   assert(!reply || reply->status == 200);
//   assert(reply || reply.error().text.starts_with("connect: "));
// start() sends it without waiting, so that the caller can work while the reply comes; the Call's
// wait() then answers what get() would have.
#pragma once

#include "base/result.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wiremap::inventory::detail {

struct Limits {
  std::chrono::milliseconds connect{30'000};    // name lookup and TCP connection
  std::chrono::milliseconds handshake{10'000};  // TLS handshake (and a proxy's tunnel) after it
  std::chrono::seconds stall{60};               // no byte of the reply for this long
  std::chrono::seconds total{300};              // the whole exchange
  std::size_t max_reply_bytes = std::size_t{256} << 20;  // after decompression
};

// The proxy for HTTPS requests and the hosts reached without it, in libcurl's syntax; empty
// strings mean none.
struct Proxy {
  std::string url;
  std::string no_proxy;
};

// HTTPS_PROXY, or https_proxy when that is unset or empty; NO_PROXY, or no_proxy likewise.
[[nodiscard]] Proxy proxy_from_environment();

// Trust anchors other than the system's: SSL_CERT_FILE and SSL_CERT_DIR, as OpenSSL reads them
// (libcurl itself ignores both). Empty means the system's.
struct Trust {
  std::string ca_file;
  std::string ca_dir;
};

[[nodiscard]] Trust trust_from_environment();

struct ClientOptions {
  Limits limits;
  Proxy proxy;
  Trust trust;
  std::string user_agent = "wiremap";
};

struct Exchange {
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines
};

struct Reply {
  long status = 0;
  std::optional<std::string> location;  // the Location header as sent
  std::string body;                     // decompressed
};

struct Transfer;
class Client;

// One exchange in flight, owned by the thread that started it. wait() returns when the exchange
// is over; it is called at most once. A Call dropped before wait() abandons its transfer and
// returns once the client has let go of it (the request may have reached the server).
class Call {
 public:
  Call(Call&&) noexcept;
  Call& operator=(Call&&) noexcept;
  ~Call();

  [[nodiscard]] Result<Reply> wait();

 private:
  friend class Client;
  Call(Client& client, std::unique_ptr<Transfer> transfer);
  explicit Call(Error failed);
  void abandon();

  Client* client_ = nullptr;
  std::unique_ptr<Transfer> transfer_;
  std::optional<Error> failed_;  // the exchange never started
};

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Both are safe to call from any number of threads at once. get() returns when the exchange
  // is over; start() once it is queued.
  [[nodiscard]] Result<Reply> get(const Exchange& exchange);
  [[nodiscard]] Call start(const Exchange& exchange);

  struct Engine;

 private:
  friend class Call;
  std::unique_ptr<Engine> engine_;
};

// The process-wide client, made at the first call with the environment's proxy and trust
// settings; it lives until the process ends.
[[nodiscard]] Client& shared_client();

}  // namespace wiremap::inventory::detail
