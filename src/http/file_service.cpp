#include "http/file_service.hpp"

#include "http/detail/file_errors.hpp"
#include "http/detail/file_reply.hpp"
#include "http/detail/listing.hpp"
#include "http/detail/path_safety.hpp"
#include "http/detail/unique_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace wiremap::http {
namespace {

// A relative redirect with no body; the query goes along so nothing the client asked is lost.
void redirect(ReplyWriter& reply, const Request& request, std::string location) {
  if (!request.query.empty()) location += "?" + request.query;
  reply.header().set("Location", location);
  reply.set_status(301);
}

void reply_errno(ReplyWriter& reply, int error) {
  const int status = detail::status_for_errno(error);
  reply_error(reply, status, detail::error_body_text(status));
}

// Opens the path without blocking (a FIFO would otherwise wait for a writer) and describes it.
// Sets errno and returns an empty descriptor on failure.
detail::UniqueFd open_path(const std::string& file_name, struct stat& info) {
  if (file_name.find('\0') != std::string::npos) {
    errno = EINVAL;  // the kernel would see a shorter, different path
    return {};
  }
  detail::UniqueFd fd{::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (fd && ::fstat(fd.get(), &info) != 0) fd.reset();
  return fd;
}

// A directory's index.html, when it opens and is a regular file; else empty.
detail::UniqueFd open_index(int dir_fd, struct stat& info) {
  detail::UniqueFd fd{::openat(dir_fd, "index.html", O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (fd && (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))) fd.reset();
  return fd;
}

}  // namespace

void reply_error(ReplyWriter& reply, int status, std::string_view text) {
  Headers& headers = reply.header();
  headers.erase("Content-Length");
  headers.set("Content-Type", "text/plain; charset=utf-8");
  headers.set("X-Content-Type-Options", "nosniff");
  reply.set_status(status);
  std::string body(text);
  body += '\n';
  (void)reply.write(body);
}

void serve_files(ReplyWriter& reply, const Request& request, std::string_view root) {
  std::string path = request.path;
  if (!path.starts_with('/')) path.insert(0, "/");
  if (path.ends_with("/index.html")) {
    redirect(reply, request, "./");
    return;
  }

  const std::string cleaned = detail::clean_file_path(path);
  const std::string file_name = (root.empty() ? std::string(".") : std::string(root)) + cleaned;
  struct stat info;
  detail::UniqueFd fd = open_path(file_name, info);
  if (!fd) {
    reply_errno(reply, errno);
    return;
  }

  const bool asked_for_directory = path.ends_with('/');
  const std::string_view name = detail::last_segment(cleaned);
  if (S_ISDIR(info.st_mode)) {
    if (!asked_for_directory) {
      redirect(reply, request,
               name.empty() ? "./" : detail::relative_href(std::string(name) + "/"));
      return;
    }
    struct stat index_info;
    if (detail::UniqueFd index = open_index(fd.get(), index_info)) {
      detail::reply_with_file(reply, request, index.get(), index_info, "index.html");
      return;
    }
    detail::reply_with_listing(reply, request, fd.release(), info, file_name);
    return;
  }

  if (asked_for_directory) {
    redirect(reply, request, "../" + escape_path(name));
    return;
  }
  if (!S_ISREG(info.st_mode)) {
    // A device or FIFO has no size to send and may never end; it is not a file we serve.
    reply_errno(reply, ENOENT);
    return;
  }
  detail::reply_with_file(reply, request, fd.get(), info, name);
}

}  // namespace wiremap::http
