#include "http/detail/file_reply.hpp"

#include "base/log.hpp"
#include "http/detail/dates.hpp"
#include "http/detail/listing.hpp"
#include "http/detail/mime_table.hpp"
#include "http/detail/preconditions.hpp"
#include "http/detail/range.hpp"
#include "http/detail/sniff.hpp"
#include "http/file_service.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <variant>

namespace wiremap::http::detail {
namespace {

using std::chrono::sys_seconds;

// Files up to this size are read and handed to the writer with their head in one send, which
// for the small assets a page loads by the dozen beats a head plus a sendfile. Larger files
// stream from the kernel's page cache and never sit in our memory.
constexpr std::uint64_t kSmallFile = 16 * 1024;

// The modification time as a validator, or nullopt when it is zero (the Unix epoch), which
// says nothing about the file's version.
std::optional<sys_seconds> validator(const struct stat& info) {
  if (info.st_mtim.tv_sec == 0 && info.st_mtim.tv_nsec == 0) return std::nullopt;
  return sys_seconds{std::chrono::seconds{info.st_mtim.tv_sec}};
}

ConditionalFields conditional_fields(const Headers& headers) {
  return {
      .if_match = headers.get("If-Match"),
      .if_unmodified_since = headers.get("If-Unmodified-Since"),
      .if_none_match = headers.get("If-None-Match"),
      .if_modified_since = headers.get("If-Modified-Since"),
      .if_range = headers.get("If-Range"),
  };
}

// Sets Last-Modified and decides the preconditions. Returns the decision when the caller is to
// go on, having answered 304 or 412 itself otherwise.
std::optional<Decision> check_preconditions(ReplyWriter& reply, const Request& request,
                                            const struct stat& info) {
  const auto modified = validator(info);
  if (modified) reply.header().set("Last-Modified", format_http_date(*modified));
  const Decision decision =
      evaluate_preconditions(conditional_fields(request.headers), request.method, modified);
  switch (decision.verdict) {
    case Verdict::not_modified:
      reply.set_status(304);
      return std::nullopt;
    case Verdict::precondition_failed:
      reply.set_status(412);
      return std::nullopt;
    case Verdict::proceed:
      break;
  }
  return decision;
}

std::string_view extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

// Reads up to `size` bytes from `offset`; fewer only at the end of the file. nullopt on a read
// error.
std::optional<std::size_t> read_at(int fd, char* into, std::size_t size, std::uint64_t offset) {
  std::size_t filled = 0;
  while (filled < size) {
    const ssize_t n =
        ::pread(fd, into + filled, size - filled, static_cast<off_t>(offset + filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

// The type by extension, else sniffed from the first bytes: `first_bytes` when the caller has
// read the file already, else read here at an offset so the file is still served from its start.
// nullopt when the file cannot be read.
std::optional<std::string> content_type(int fd, std::string_view name,
                                        std::optional<std::string_view> first_bytes) {
  if (const auto ext = extension(name); !ext.empty()) {
    if (const auto known = find_content_type(ext)) return std::string(*known);
  }
  if (first_bytes) return std::string(sniff_content_type(first_bytes->substr(0, kSniffLength)));
  std::array<char, kSniffLength> head;
  const auto filled = read_at(fd, head.data(), head.size(), 0);
  if (!filled) return std::nullopt;
  return std::string(sniff_content_type(std::string_view(head.data(), *filled)));
}

// A small file already in memory goes out with its head in one send.
struct SmallFile {
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  [[nodiscard]] std::string_view view() const { return {bytes.get(), size}; }
};

std::optional<SmallFile> read_small_file(int fd, std::uint64_t size) {
  SmallFile file{std::make_unique_for_overwrite<char[]>(size), 0};
  const auto filled = read_at(fd, file.bytes.get(), size, 0);
  if (!filled) return std::nullopt;
  file.size = *filled;  // a file that shrank since fstat is sent as it is now
  return file;
}

void send_whole(ReplyWriter& reply, int fd, std::uint64_t size,
                const std::optional<SmallFile>& small) {
  if (small) {
    reply.header().set("Content-Length", std::to_string(small->size));
    reply.set_status(200);
    (void)reply.write(small->view());
    return;
  }
  reply.header().set("Content-Length", std::to_string(size));
  reply.set_status(200);
  if (!reply.head_only() && size > 0) (void)reply.write_file(fd, 0, size);
}

void send_range(ReplyWriter& reply, int fd, std::uint64_t size, ByteRange range) {
  reply.header().set("Content-Range", content_range(range, size));
  reply.header().set("Content-Length", std::to_string(range.length));
  reply.set_status(206);
  if (!reply.head_only()) (void)reply.write_file(fd, range.first, range.length);
}

void send_multipart(ReplyWriter& reply, int fd, std::uint64_t size,
                    const std::vector<ByteRange>& ranges, std::string_view part_type) {
  const MultipartBody body = plan_multipart(ranges, size, part_type, random_boundary());
  reply.header().set("Content-Type", body.content_type);
  reply.header().set("Content-Length", std::to_string(body.length));
  reply.set_status(206);
  if (reply.head_only()) return;
  for (const auto& part : body.parts) {
    if (!reply.write(part.head) || !reply.write_file(fd, part.range.first, part.range.length)) {
      return;  // the client has gone
    }
  }
  (void)reply.write(body.tail);
}

}  // namespace

void reply_with_file(ReplyWriter& reply, const Request& request, int fd, const struct stat& info,
                     std::string_view name) {
  const auto decision = check_preconditions(reply, request, info);
  if (!decision) return;

  const auto size = static_cast<std::uint64_t>(info.st_size);
  RangeAnswer ranges = WholeFile{};
  if (const auto field = request.headers.get("Range"); field && decision->honour_range) {
    ranges = parse_range(*field, size);
  }
  if (std::holds_alternative<Malformed>(ranges)) {
    reply_error(reply, 416, "invalid range");
    return;
  }
  if (std::holds_alternative<Unsatisfiable>(ranges)) {
    reply.header().set("Content-Range", "bytes */" + std::to_string(size));
    reply_error(reply, 416, "invalid range: failed to overlap");
    return;
  }

  std::optional<SmallFile> small;
  if (std::holds_alternative<WholeFile>(ranges) && size <= kSmallFile && !reply.head_only()) {
    small = read_small_file(fd, size);
    if (!small) {
      reply_error(reply, 500, "500 Internal Server Error");
      return;
    }
  }

  std::string type;
  if (const auto preset = reply.header().get("Content-Type")) {
    type = *preset;
  } else if (auto found =
                 content_type(fd, name, small ? std::optional(small->view()) : std::nullopt)) {
    type = std::move(*found);
  } else {
    reply_error(reply, 500, "500 Internal Server Error");
    return;
  }
  reply.header().set("Accept-Ranges", "bytes");

  if (const auto* wanted = std::get_if<Ranges>(&ranges)) {
    if (wanted->list.size() == 1) {
      reply.header().set("Content-Type", type);
      send_range(reply, fd, size, wanted->list.front());
    } else {
      send_multipart(reply, fd, size, wanted->list, type);
    }
    return;
  }
  reply.header().set("Content-Type", type);
  send_whole(reply, fd, size, small);
}

void reply_with_listing(ReplyWriter& reply, const Request& request, int fd, const struct stat& info,
                        std::string_view shown_path) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    note_line("http: error reading directory " + std::string(shown_path) + ": " +
              std::strerror(errno) + "\n");
    reply_error(reply, 500, "Error reading directory");
    return;
  }
  // closedir also closes fd.
  struct Closer {
    DIR* dir;
    ~Closer() { ::closedir(dir); }
  } closer{dir};

  if (!check_preconditions(reply, request, info)) return;

  std::vector<ListingEntry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno == 0) break;
      note_line("http: error reading directory " + std::string(shown_path) + ": " +
                std::strerror(errno) + "\n");
      reply.header().erase("Last-Modified");
      reply_error(reply, 500, "Error reading directory");
      return;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool is_directory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // Links are followed when served, so a link to a directory is listed as one.
      struct stat target;
      is_directory =
          ::fstatat(::dirfd(dir), entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    entries.push_back({std::string(name), is_directory});
  }

  const std::string page = render_listing(std::move(entries));
  reply.header().set("Content-Type", "text/html; charset=utf-8");
  reply.header().set("Content-Length", std::to_string(page.size()));
  reply.set_status(200);
  (void)reply.write(page);
}

}  // namespace wiremap::http::detail
