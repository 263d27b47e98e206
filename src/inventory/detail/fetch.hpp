// One NetBox list, read whole: the first request, its redirects, and every page after it.
//
// fetch_list sends GET base_url + path (no query), follows redirects (at most 10 requests per
// page), then each "next" link until there is none, and answers the records of all pages in
// order. Each page's successor is asked for as soon as the page has come, from the "next" link
// at its head, and comes while the page is decoded; the decoded link decides, and a request it
// does not confirm is dropped unread. It fails on the first error, with a text that starts
// with the method and the URL that failed (password masked) and never holds the token:
//   auto devices = fetch_list<Device>(client, settings, "/api/dcim/devices", decode_devices);
//   assert(devices || devices.error().text.starts_with("GET https://"));
#pragma once

#include "base/result.hpp"
#include "inventory/detail/client.hpp"
#include "inventory/detail/paging.hpp"
#include "inventory/detail/settings.hpp"
#include "inventory/detail/url.hpp"
#include "inventory/inventory.hpp"

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace wiremap::inventory::detail {

inline constexpr int max_requests_per_page = 10;
inline constexpr std::size_t max_pages = 100'000;

struct FinalReply {
  std::string url;  // of the request this reply answers
  long status = 0;
  std::string body;
};

// A page's first request, sent; its reply and redirects are read by finish_page.
struct PageCall {
  std::string url;
  std::string host;  // of `url`: the token follows redirects only to it and its subdomains
  Call call;
};

// GET `url` with `authorization` (the Authorization value for its host), without waiting.
[[nodiscard]] Result<PageCall> start_page(Client& client, const std::string& url,
                                          const std::string& authorization);

// The reply to `page`, after its redirects: the one that is not a redirect to follow.
[[nodiscard]] Result<FinalReply> finish_page(Client& client, PageCall page,
                                             const std::string& authorization);

// start_page and finish_page in one.
[[nodiscard]] Result<FinalReply> get_following_redirects(Client& client, const std::string& url,
                                                         const std::string& authorization);

// The error for a final reply whose status is not 2xx; nullopt for a 2xx one.
[[nodiscard]] std::optional<Error> status_failure(const FinalReply& reply);

template <class Record, class Decode>
[[nodiscard]] Result<std::vector<Record>> fetch_list(Client& client, const Settings& settings,
                                                     std::string_view path, Decode decode);

// --- implementation ---

// The page after `reply`, asked for before `reply` is decoded, so that it comes while we decode:
// NetBox writes "next" ahead of "results", and a glance at the head of the body finds it. Only a
// link that the decoded page will confirm is worth it: none when the glance finds nothing, and
// none that the checks after decoding would refuse (a page already read, too many pages).
[[nodiscard]] std::optional<PageCall> start_next_page(Client& client, const Settings& settings,
                                                      const FinalReply& reply,
                                                      const std::unordered_set<std::string>& seen,
                                                      std::size_t page,
                                                      const std::string& authorization);

template <class Record, class Decode>
Result<std::vector<Record>> fetch_list(Client& client, const Settings& settings,
                                       std::string_view path, Decode decode) {
  const std::string authorization = authorization_value(settings.token);
  std::vector<Record> records;
  std::string url = settings.base_url + std::string(path);
  std::unordered_set<std::string> seen{url};
  auto call = start_page(client, url, authorization);
  for (std::size_t page = 1;; ++page) {
    if (!call) return call.error();
    auto reply = finish_page(client, std::move(*call), authorization);
    if (!reply) return reply.error();
    if (auto failed = status_failure(*reply)) return *failed;
    // Dropped unread when this page fails or links elsewhere.
    auto ahead = start_next_page(client, settings, *reply, seen, page, authorization);
    auto decoded = decode(reply->body);
    if (!decoded) {
      return fail("GET " + redact_url(reply->url) + ": decode reply: " + decoded.error().text);
    }
    if (records.empty()) {
      records = std::move(decoded->results);
    } else {
      records.insert(records.end(), std::make_move_iterator(decoded->results.begin()),
                     std::make_move_iterator(decoded->results.end()));
    }
    if (!decoded->next) return records;

    auto next = next_page_url(settings.base_url, *decoded->next);
    if (!next) return fail("GET " + redact_url(reply->url) + ": " + next.error().text);
    if (page == max_pages) {
      return fail("GET " + redact_url(settings.base_url + std::string(path)) +
                  ": more than 100000 pages");
    }
    // A server that links back to a page already read would keep us here for ever.
    if (!seen.insert(*next).second) {
      return fail("GET " + redact_url(reply->url) +
                  ": \"next\" link repeats an earlier page: " + redact_url(*next));
    }
    url = std::move(*next);
    if (ahead && ahead->url == url) {
      call = std::move(*ahead);
    } else {
      call = start_page(client, url, authorization);
    }
  }
}

}  // namespace wiremap::inventory::detail
