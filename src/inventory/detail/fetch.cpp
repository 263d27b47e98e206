#include "inventory/detail/fetch.hpp"

#include "inventory/detail/redirect.hpp"
#include "inventory/detail/status.hpp"

namespace wiremap::inventory::detail {

Result<FinalReply> get_following_redirects(Client& client, const std::string& url,
                                           const std::string& authorization) {
  auto first = parse_url(url);
  if (!first) return fail("GET " + redact_url(url) + ": bad URL: " + first.error().text);
  Hop hop{url, true, std::nullopt};
  for (int sent = 1;; ++sent) {
    Exchange exchange{hop.url, {}};
    if (hop.with_authorization) exchange.headers.push_back("Authorization: " + authorization);
    if (hop.referer) exchange.headers.push_back("Referer: " + *hop.referer);
    auto reply = client.get(exchange);
    if (!reply) return fail("GET " + redact_url(hop.url) + ": " + reply.error().text);

    auto next = follow_redirect(hop, first->host, reply->status, reply->location);
    if (!next) return fail("GET " + redact_url(hop.url) + ": " + next.error().text);
    if (!*next) return FinalReply{std::move(hop.url), reply->status, std::move(reply->body)};
    if (sent == max_requests_per_page) {
      return fail("GET " + redact_url(url) + ": stopped after 10 redirects");
    }
    hop = std::move(**next);
  }
}

std::optional<Error> status_failure(const FinalReply& reply) {
  if (reply.status >= 200 && reply.status < 300) return std::nullopt;
  return fail("GET " + redact_url(reply.url) + ": " + status_error(reply.status, reply.body));
}

}  // namespace wiremap::inventory::detail
