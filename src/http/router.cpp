// The route table: cleaning, redirects and dispatch to the most specific pattern.
#include "http/http.hpp"

#include "base/html_escape.hpp"
#include "http/detail/choose_route.hpp"

#include <boost/container/small_vector.hpp>

namespace wiremap::http {
namespace {

using detail::choose_route;
using detail::RouteChoice;

void redirect(ReplyWriter& reply, const Request& request, const std::string& location) {
  reply.header().set("Location", location);
  // Other methods, such as POST, get the Location with no body or Content-Type.
  bool describes_body = request.method == "GET" || request.method == "HEAD";
  if (describes_body) reply.header().set("Content-Type", "text/html; charset=utf-8");
  // Must come before the body, as the first write would fix the status at 200.
  reply.set_status(301);
  // HEAD writes the body too: the writer drops it but announces the length a GET would get.
  if (describes_body)
    reply.write("<a href=\"" + html_escape(location) + "\">Moved Permanently</a>.\n\n");
}

}  // namespace

// Takes no lock, so routes must be in place before another thread dispatches through this router.
void Router::add(std::string pattern, Handler handler) {
  routes_.emplace_back(std::move(pattern), std::move(handler));
}

void Router::operator()(ReplyWriter& reply, const Request& request) const {
  boost::container::small_vector<std::string_view, 8> patterns;
  // Every route is pushed in table order, so that `choice.route`, an index into `patterns`, also
  // fits routes_. The entries are views of the stored patterns, not copies.
  for (const auto& route : routes_) patterns.push_back(route.first);

  RouteChoice choice =
      choose_route(patterns, request.target, request.escaped_path(), request.query);
  switch (choice.kind) {
    case RouteChoice::Kind::reject:
      // HTTP/1.1 keeps a connection open unless told otherwise; HTTP/1.0 closes by default and
      // needs no such header.
      if (request.version >= 11) reply.header().set("Connection", "close");
      reply.set_status(400);
      return;
    case RouteChoice::Kind::redirect:
      redirect(reply, request, choice.location);
      return;
    case RouteChoice::Kind::not_found:
      reply.header().set("Content-Type", "text/plain; charset=utf-8");
      reply.set_status(404);
      reply.write("404 page not found\n");
      return;
    case RouteChoice::Kind::handle:
      routes_[choice.route].second(reply, request);
      return;
  }
}

}  // namespace wiremap::http
