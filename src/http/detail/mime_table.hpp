// Content types by file-name extension, for the file service.
//
// The process-wide table starts from a built-in list (".js", ".css", ".png", ...) and is completed
// once, at its first lookup, from the system's MIME databases: the first readable freedesktop.org
// globs2 file (whose lines only add extensions not known yet), or, only when none is readable,
// every readable mime.types file in turn (whose lines replace what came before, built-ins
// included). A "text/" type from those files without a charset gets "; charset=utf-8". After
// that first lookup the table is only read, so lookups from many threads need no lock.
//
// Keys are extensions as found, dot included; a lookup tries the extension as written, then in
// lower case:
//   assert(find_content_type(built_in_mime_table(), ".JS") == "text/javascript; charset=utf-8");
//   assert(!content_type_by_extension(".no-such-extension"));
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wiremap::http {

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

// Extension (".js") -> content type ("text/javascript; charset=utf-8").
using MimeTable = std::unordered_map<std::string, std::string, StringHash, std::equal_to<>>;

// Where the table is completed from, in order of preference.
struct MimeSources {
  std::vector<std::string> globs2_files;      // the first readable one is used
  std::vector<std::string> mime_types_files;  // all readable ones, only if no globs2 file is
};

// The system's databases: /usr/local/share/mime/globs2, /usr/share/mime/globs2, then
// /etc/mime.types, /etc/apache2/mime.types, /etc/apache/mime.types, /etc/httpd/conf/mime.types.
[[nodiscard]] MimeSources system_mime_sources();

[[nodiscard]] MimeTable built_in_mime_table();

// Adds the "*.ext" globs of a globs2 file ("weight:type:glob[:flags]" lines, "#" comments) whose
// extension has no further wildcard and is not in `table` yet; the first line naming an
// extension wins.
void merge_globs2(MimeTable& table, std::string_view contents);

// Sets the extensions of a mime.types file ("type ext ext ...", "#" starts a comment) to their
// type, replacing what `table` held for them.
void merge_mime_types(MimeTable& table, std::string_view contents);

// The built-in table completed from `sources`; a file that cannot be read (missing, not a
// regular file, larger than 16 MiB) counts as absent.
[[nodiscard]] MimeTable load_mime_table(const MimeSources& sources);

// The type for `ext` in `table`: as written, else in ASCII lower case.
[[nodiscard]] std::optional<std::string_view> find_content_type(const MimeTable& table,
                                                                std::string_view ext);

// A table that is loaded from its sources by the first get(), exactly once even when several
// threads call get() at the same moment, and only read afterwards.
class LazyMimeTable {
 public:
  explicit LazyMimeTable(MimeSources sources) : sources_(std::move(sources)) {}
  [[nodiscard]] const MimeTable& get();

 private:
  std::once_flag loaded_;
  MimeSources sources_;
  MimeTable table_;
};

// Lookups in the process-wide table (built-ins and system_mime_sources()). The view points into
// that table, which lives as long as the process.
[[nodiscard]] std::optional<std::string_view> find_content_type(std::string_view ext);
[[nodiscard]] std::optional<std::string> content_type_by_extension(std::string_view ext);

}  // namespace wiremap::http
