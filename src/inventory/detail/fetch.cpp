/*
 * Sends a page's first request and walks its redirects to a final reply. start_page sends without
 * waiting and finish_page waits, so start_next_page can have the following page under way while
 * the current one is decoded. Redirects go one at a time, each with headers built anew for its
 * hop.
 */
#include "inventory/detail/fetch.hpp"

#include "inventory/detail/redirect.hpp"
#include "inventory/detail/status.hpp"

namespace wiremap::inventory::detail {

Result<PageCall> start_page(Client& client, const std::string& url,
                            const std::string& authorization) {
  auto parsed = parse_url(url);
  if (!parsed) return fail("GET " + redact_url(url) + ": bad URL: " + parsed.error().text);
  Call call = client.start({url, {"Authorization: " + authorization}});
  return PageCall{url, std::move(parsed->host), std::move(call)};
}

Result<FinalReply> finish_page(Client& client, PageCall page, const std::string& authorization) {
  Hop hop{std::move(page.url), true, std::nullopt};
  // Copied because hop.url is replaced at each redirect, while the limit error names the URL the
  // page began with.
  const std::string first_url = hop.url;
  auto reply = page.call.wait();
  for (int sent = 1;; ++sent) {
    if (!reply) return fail("GET " + redact_url(hop.url) + ": " + reply.error().text);

    // An empty optional marks the final reply. page.host stays the first URL's host through all
    // hops, so a redirect cannot shift the host that the token is bound to.
    auto next = follow_redirect(hop, page.host, reply->status, reply->location);
    if (!next) return fail("GET " + redact_url(hop.url) + ": " + next.error().text);
    if (!*next) return FinalReply{std::move(hop.url), reply->status, std::move(reply->body)};
    // The count includes the first request: a tenth reply may be final, but cannot lead to an
    // eleventh request.
    if (sent == max_requests_per_page) {
      return fail("GET " + redact_url(first_url) + ": stopped after 10 redirects");
    }
    hop = std::move(**next);
    Exchange exchange{hop.url, {}};
    if (hop.with_authorization) exchange.headers.push_back("Authorization: " + authorization);
    if (hop.referer) exchange.headers.push_back("Referer: " + *hop.referer);
    reply = client.get(exchange);
  }
}

Result<FinalReply> get_following_redirects(Client& client, const std::string& url,
                                           const std::string& authorization) {
  auto page = start_page(client, url, authorization);
  if (!page) return page.error();
  return finish_page(client, std::move(*page), authorization);
}

// Giving up here costs only the head start, since fetch_list then starts the request itself and
// reports its errors.
std::optional<PageCall> start_next_page(Client& client, const Settings& settings,
                                        const FinalReply& reply,
                                        const std::unordered_set<std::string>& seen,
                                        std::size_t page, const std::string& authorization) {
  auto link = peek_next_link(reply.body);
  if (!link || page == max_pages) return std::nullopt;
  auto next = next_page_url(settings.base_url, *link);
  // `seen` is only read: inserting here would make fetch_list take the same link for a repeat.
  if (!next || seen.contains(*next)) return std::nullopt;
  auto call = start_page(client, *next, authorization);
  if (!call) return std::nullopt;
  return std::move(*call);
}

std::optional<Error> status_failure(const FinalReply& reply) {
  if (reply.status >= 200 && reply.status < 300) return std::nullopt;
  return fail("GET " + redact_url(reply.url) + ": " + status_error(reply.status, reply.body));
}

}  // namespace wiremap::inventory::detail
