// The route for the page's assets: everything under "/static/" is a file of the directory
// "./static" in the working directory, looked up afresh on every request.
//
//   ServeStatic(reply, request_for("/static/js/app.js"));   // serves ./static/js/app.js
#pragma once

#include "http/http.hpp"

namespace wiremap::web {

// Logs "Serving static file", strips "/static" from the request's paths and hands the rest to
// the file service. A path that does not start with "/static" in both its decoded and its
// escaped form (such as "/%73tatic/x") is answered 404 "404 page not found".
void ServeStatic(http::ReplyWriter& reply, const http::Request& request);

}  // namespace wiremap::web
