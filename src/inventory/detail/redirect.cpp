/*
 * Turns one reply into the next request: the Location is resolved against the current URL, then
 * both URLs are parsed so that their schemes and hosts decide whether the token and the Referer go
 * along.
 */
#include "inventory/detail/redirect.hpp"

#include "inventory/detail/url.hpp"

namespace wiremap::inventory::detail {
namespace {

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

Result<std::optional<Hop>> follow_redirect(const Hop& current, std::string_view first_host,
                                           long status, std::optional<std::string_view> location) {
  // A redirect status without a Location counts as final: the result is a success holding an empty
  // optional, not an error.
  if (!is_redirect(status) || !location) return std::optional<Hop>{};
  auto target = resolve_reference(current.url, *location);
  if (!target) return fail("redirect to a bad Location: " + target.error().text);
  auto from = parse_url(current.url);
  auto to = parse_url(*target);
  if (!from || !to) return fail("redirect to a bad Location");

  bool downgrade = from->scheme == "https" && to->scheme == "http";
  bool in_clear = to->scheme == "http" && !is_loopback_host(to->host);
  Hop next;
  next.url = std::move(*target);
  // Decided afresh from first_host, not from current.with_authorization, so a chain that leaves
  // first_host and comes back carries the token again.
  next.with_authorization = is_same_or_subdomain(to->host, first_host) && !in_clear;
  if (!downgrade) next.referer = referer_form(current.url);
  return std::optional<Hop>{std::move(next)};
}

}  // namespace wiremap::inventory::detail
