// The page route: every path that no other route takes gets the page rendered from
// "templates/index.html" in the working directory, read and parsed afresh on each request.
//
//   ServeRoot(reply, request);   // logs "Serving main root", writes the page with status 200
#pragma once

#include "http/http.hpp"

namespace wiremap::web {

// Logs "Serving main root" and answers the rendered page, leaving its content type to the
// writer's sniffing. A file that cannot be read or an action that does not parse logs
// "Failed to read template: <reason>"; a page that fails the HTML check logs "Failed to
// execute template: <reason>"; both answer 500 with an empty body. The request is not read.
void ServeRoot(http::ReplyWriter& reply, const http::Request& request);

}  // namespace wiremap::web
