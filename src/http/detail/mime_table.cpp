#include "http/detail/mime_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace wiremap::http {
namespace {

// The largest database file we read; the real ones are tens of kilobytes.
constexpr std::size_t kMaxDatabaseBytes = 16 * 1024 * 1024;

constexpr std::string_view kCharsetSuffix = "; charset=utf-8";

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

// RFC 9110 tchar.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_token_char);
}

// The type goes into a Content-Type header as it is, so it must be "type/subtype", optionally
// followed by parameters without control characters (no line break can slip into the header).
bool is_media_type(std::string_view type) {
  const std::string_view essence = type.substr(0, type.find(';'));
  const auto slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  if (!is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1))) return false;
  const std::string_view parameters = type.substr(essence.size());
  return std::none_of(parameters.begin(), parameters.end(), [](char c) {
    return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F;
  });
}

bool names_charset(std::string_view type) {
  std::string lower(type.substr(std::min(type.size(), type.find(';'))));
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower.find("charset=") != std::string::npos;
}

// Browsers need to know how to decode text; the table's own text types all say UTF-8.
std::string with_charset(std::string_view type) {
  std::string result(type);
  if (type.starts_with("text/") && !names_charset(type)) result += kCharsetSuffix;
  return result;
}

// Calls `on_line` for each line of `contents`, without its line break (LF or CR LF).
template <class F>
void for_each_line(std::string_view contents, F on_line) {
  while (!contents.empty()) {
    const auto end = contents.find('\n');
    std::string_view line = contents.substr(0, end);
    contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    on_line(line);
  }
}

// Splits off the text up to the next `separator` (all of it if there is none).
std::string_view next_field(std::string_view& rest, char separator) {
  const auto end = rest.find(separator);
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
  return field;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The next run of non-blank characters, or "" at the end.
std::string_view next_word(std::string_view& rest) {
  const auto begin = std::find_if_not(rest.begin(), rest.end(), is_blank);
  const auto end = std::find_if(begin, rest.end(), is_blank);
  const std::string_view word(begin, end);
  rest = std::string_view(end, rest.end());
  return word;
}

// A readable regular file's contents; nullopt for anything else. The file is opened without
// blocking so that a FIFO put in its place cannot stall the first lookup.
std::optional<std::string> read_database(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> contents;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
      static_cast<std::size_t>(info.st_size) <= kMaxDatabaseBytes) {
    contents.emplace();
    std::array<char, 64 * 1024> buffer;
    while (true) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || contents->size() + static_cast<std::size_t>(n) > kMaxDatabaseBytes) {
        contents.reset();
        break;
      }
      if (n == 0) break;
      contents->append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return contents;
}

}  // namespace

MimeSources system_mime_sources() {
  return {
      .globs2_files = {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"},
      .mime_types_files = {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
                           "/etc/httpd/conf/mime.types"},
  };
}

MimeTable built_in_mime_table() {
  return {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
}

void merge_globs2(MimeTable& table, std::string_view contents) {
  for_each_line(contents, [&](std::string_view line) {
    if (line.empty() || line.starts_with('#')) return;
    next_field(line, ':');  // weight
    const std::string_view type = next_field(line, ':');
    const std::string_view glob = next_field(line, ':');  // any flags after it do not matter
    if (!glob.starts_with("*.") || glob.size() < 3) return;
    const std::string_view extension = glob.substr(1);
    if (extension.find_first_of("*?[") != std::string_view::npos) return;
    if (!is_media_type(type)) return;
    if (table.find(extension) == table.end()) table.emplace(extension, with_charset(type));
  });
}

void merge_mime_types(MimeTable& table, std::string_view contents) {
  for_each_line(contents, [&](std::string_view line) {
    line = line.substr(0, line.find('#'));
    const std::string_view type = next_word(line);
    if (!is_media_type(type)) return;
    const std::string stored = with_charset(type);
    for (std::string_view word = next_word(line); !word.empty(); word = next_word(line)) {
      table.insert_or_assign("." + std::string(word), stored);
    }
  });
}

MimeTable load_mime_table(const MimeSources& sources) {
  MimeTable table = built_in_mime_table();
  for (const std::string& path : sources.globs2_files) {
    if (auto contents = read_database(path)) {
      merge_globs2(table, *contents);
      return table;
    }
  }
  for (const std::string& path : sources.mime_types_files) {
    if (auto contents = read_database(path)) merge_mime_types(table, *contents);
  }
  return table;
}

std::optional<std::string_view> find_content_type(const MimeTable& table, std::string_view ext) {
  if (const auto it = table.find(ext); it != table.end()) return it->second;
  if (std::none_of(ext.begin(), ext.end(), is_ascii_upper)) return std::nullopt;

  std::string lower(ext);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  if (const auto it = table.find(lower); it != table.end()) return it->second;
  return std::nullopt;
}

const MimeTable& LazyMimeTable::get() {
  std::call_once(loaded_, [this] { table_ = load_mime_table(sources_); });
  return table_;
}

std::optional<std::string_view> find_content_type(std::string_view ext) {
  static LazyMimeTable process_table{system_mime_sources()};
  return find_content_type(process_table.get(), ext);
}

std::optional<std::string> content_type_by_extension(std::string_view ext) {
  if (const auto type = find_content_type(ext)) return std::string(*type);
  return std::nullopt;
}

}  // namespace wiremap::http
