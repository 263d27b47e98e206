// Serving a directory tree over HTTP.
//
// serve_files answers `request` with the file or directory that its decoded path names under
// `root`; every method is served alike, HEAD without a body. No path leads out of `root`
// (symbolic links inside it are followed wherever they point). It answers:
//   200 the file (Content-Type from its extension, else sniffed; Last-Modified; Accept-Ranges),
//       a directory's index.html, or else a listing of the directory;
//   206 one range, or several as multipart/byteranges;
//   301 ".../index.html" to "./", a directory without its slash to "name/", a file with one to
//       "../name" (relative Locations, the query kept, no body);
//   304 / 412 for conditional requests; 416 for a bad Range;
//   404 / 403 / 500 when the path cannot be opened (missing, forbidden, anything else).
//
//   serve_files(reply, request_for("/css/"), "./static");  // -> 301 "../css" if css is a file
#pragma once

#include "http/http.hpp"

#include <string_view>

namespace wiremap::http {

void serve_files(ReplyWriter& reply, const Request& request, std::string_view root);

// A short plain-text error reply: `status`, "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff" and the body `text` followed by a line break.
//   reply_error(reply, 404, "404 page not found");   // body "404 page not found\n"
void reply_error(ReplyWriter& reply, int status, std::string_view text);

}  // namespace wiremap::http
