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

class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Safe to call from any number of threads at once; returns when the exchange is over.
  [[nodiscard]] Result<Reply> get(const Exchange& exchange);

  struct Engine;

 private:
  std::unique_ptr<Engine> engine_;
};

// The process-wide client, made at the first call with the environment's proxy and trust
// settings; it lives until the process ends.
[[nodiscard]] Client& shared_client();

}  // namespace wiremap::inventory::detail
