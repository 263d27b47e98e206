// The replies of the file service once the path is open: a regular file (conditional and range
// requests included) or a directory listing. The file service has already done the redirects.
#pragma once

#include "http/http.hpp"

#include <sys/stat.h>

#include <string_view>

namespace wiremap::http::detail {

// Answers with the open regular file `fd` described by `info`; `name` (its last path segment)
// picks the content type by extension.
void reply_with_file(ReplyWriter& reply, const Request& request, int fd, const struct stat& info,
                     std::string_view name);

// Answers with a listing of the open directory `fd` described by `info`; takes ownership of
// `fd`. An unreadable directory is noted on standard error and answered 500.
void reply_with_listing(ReplyWriter& reply, const Request& request, int fd, const struct stat& info,
                        std::string_view shown_path);

}  // namespace wiremap::http::detail
