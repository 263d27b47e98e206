#include "web/page_route.hpp"

#include "base/log.hpp"
#include "base/result.hpp"
#include "html/template.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>

namespace wiremap::web {
namespace {

constexpr const char* kTemplatePath = "templates/index.html";
constexpr const char* kTemplateName = "index.html";
// A page template is a few KiB; anything near this is a mistake, not a page.
constexpr std::size_t kMaxTemplateBytes = 8 * 1024 * 1024;

// "open templates/index.html: no such file or directory"
std::string os_error(std::string_view operation, int error) {
  std::string reason = std::generic_category().message(error);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] += 'a' - 'A';
  return std::string(operation) + " " + kTemplatePath + ": " + reason;
}

std::string too_large() {
  return std::string("read ") + kTemplatePath + ": file is larger than " +
         std::to_string(kMaxTemplateBytes) + " bytes";
}

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

Result<std::string> read_template() {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the request forever.
  File file(::open(kTemplatePath, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.fd() < 0) return fail(os_error("open", errno));
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return fail(os_error("stat", errno));
  if (S_ISDIR(info.st_mode)) return fail(os_error("read", EISDIR));
  if (!S_ISREG(info.st_mode)) {
    return fail(std::string("open ") + kTemplatePath + ": not a regular file");
  }

  auto expected = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
  if (expected > kMaxTemplateBytes) return fail(too_large());

  // Read straight into the page's own buffer, sized by the file: one read for the bytes and
  // one to see the end. A file that grows meanwhile is followed, up to the limit.
  std::string text;
  text.resize(static_cast<std::size_t>(expected) + 1);
  std::size_t size = 0;
  for (;;) {
    if (size == text.size()) {
      if (size > kMaxTemplateBytes) return fail(too_large());
      text.resize(std::min(size * 2, kMaxTemplateBytes + 1));
    }
    ssize_t n = ::read(file.fd(), text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error("read", errno));
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  text.resize(size);
  return Result<std::string>(boost::system::in_place_value, std::move(text));
}

void refuse(http::ReplyWriter& reply, std::string_view what, const std::string& reason) {
  log_line(std::string(what) + reason + "\n");
  reply.set_status(500);
}

}  // namespace

void ServeRoot(http::ReplyWriter& reply, const http::Request& /*request*/) {
  log_line("Serving main root\n");

  auto text = read_template();
  if (!text) return refuse(reply, "Failed to read template: ", text.error().text);
  auto page = html::Template::parse(kTemplateName, std::move(*text));
  if (!page) return refuse(reply, "Failed to read template: ", page.error().text);

  // The check runs over the whole page before the first write, so a failed check leaves the
  // reply untouched; the client going away midway is not a failure of the page.
  auto done = page->execute([&](std::string_view piece) { return reply.write(piece); });
  if (!done) refuse(reply, "Failed to execute template: ", done.error().text);
}

}  // namespace wiremap::web
