// One NetBox list, read whole: the first request, its redirects, and every page after it.
//
// fetch_list sends GET base_url + path (no query), follows redirects (at most 10 requests per
// page), then each "next" link until there is none, and answers the records of all pages in
// order. It fails on the first error, with a text that starts with the method and the URL
// that failed (password masked) and never holds the token:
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

// GET `url` and its redirects; the reply that is not a redirect to follow. `authorization` is
// the Authorization value for the first host.
[[nodiscard]] Result<FinalReply> get_following_redirects(Client& client, const std::string& url,
                                                         const std::string& authorization);

// The error for a final reply whose status is not 2xx; nullopt for a 2xx one.
[[nodiscard]] std::optional<Error> status_failure(const FinalReply& reply);

template <class Record, class Decode>
[[nodiscard]] Result<std::vector<Record>> fetch_list(Client& client, const Settings& settings,
                                                     std::string_view path, Decode decode);

// --- implementation ---

template <class Record, class Decode>
Result<std::vector<Record>> fetch_list(Client& client, const Settings& settings,
                                       std::string_view path, Decode decode) {
  const std::string authorization = authorization_value(settings.token);
  std::vector<Record> records;
  std::string url = settings.base_url + std::string(path);
  std::unordered_set<std::string> seen{url};
  for (std::size_t page = 1;; ++page) {
    auto reply = get_following_redirects(client, url, authorization);
    if (!reply) return reply.error();
    if (auto failed = status_failure(*reply)) return *failed;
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
  }
}

}  // namespace wiremap::inventory::detail
