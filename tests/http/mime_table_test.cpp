/*
 * Checks how file extensions map to content types, first in the built-in table, then after text in
 * the globs2 and mime.types formats is merged into it, and then when databases are read from disk.
 * The merging tests use inline text; the loading test uses small data files and lists of paths,
 * some of which cannot be read. The last two tests cover shared tables: threads racing for the
 * first lookup must see one table, and the process-wide one must agree with a fresh load.
 */
#include "http/detail/mime_table.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

namespace wiremap::http {
namespace {

const std::string kData = WIREMAP_TEST_DATA;

struct Lookup {
  const char* ext;
  std::optional<std::string_view> expected;
};

void expect_lookups(const MimeTable& table, const std::vector<Lookup>& lookups) {
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.ext);
    EXPECT_EQ(find_content_type(table, l.ext), l.expected);
  }
}

// The key is the whole extension with its dot, compared as written first and then in lower case,
// so .JS finds .js, while js, a lone dot and .tar.gz find nothing.
TEST(MimeTable, BuiltInTypesAndCaseOfLookups) {
  expect_lookups(built_in_mime_table(),
                 {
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
                     {".JS", "text/javascript; charset=utf-8"},  // falls back to lower case
                     {".Png", "image/png"},
                     {"js", std::nullopt},  // the dot belongs to the extension
                     {"", std::nullopt},
                     {".", std::nullopt},
                     {".tar.gz", std::nullopt},
                 });
}

// A line is taken only when its glob is *. followed by plain characters and its type is well
// formed. So *.so.[0-9]* and core add nothing, and neither does a type with a carriage return
// inside, while a carriage return at the line's end is dropped. .dup appears twice and keeps
// application/x-first. A text type without a charset gets utf-8.
TEST(MimeTable, Globs2AddsPlainExtensionGlobsFirstLineWins) {
  // A table of its own, so the merge leaves the built-in one as it was for other tests.
  MimeTable table = built_in_mime_table();
  merge_globs2(table,
               "# comment\n"
               "80:text/html:*.html\n"
               "80:application/x-override:*.js\n"
               "60:application/x-sharedlib:*.so.[0-9]*\n"
               "55:application/x-first:*.dup\n"
               "50:application/x-second:*.dup\n"
               "50:text/x-c++src:*.C:cs\n"
               "50:text/x-csrc:*.c:cs\n"
               "50:image/x-portable-pixmap:*.PPM\n"
               "50:text/x-log:*.log\n"
               "50:text/x-tagged;charset=iso-8859-1:*.latin\n"
               "50:application/x-core:core:cs\n"
               "50:application/x-any:*.*\n"
               "50:application/x-question:*.a?c\n"
               "50:not a type:*.broken\n"
               "50:text/x-injected\rX-Evil 1:*.evil\n"
               "50:text/x-tagged; a=\rX-Evil 1:*.evil2\n"
               "50:text/x-crlf:*.crlf\r\n"
               "garbage line\n"
               "50:text/x-last:*.last");  // no final line break
  expect_lookups(table, {
                            {".html", "text/html; charset=utf-8"},  // built-ins are kept
                            {".js", "text/javascript; charset=utf-8"},
                            {".dup", "application/x-first"},
                            {".C", "text/x-c++src; charset=utf-8"},  // as written wins
                            {".c", "text/x-csrc; charset=utf-8"},
                            {".PPM", "image/x-portable-pixmap"},
                            // Keys are extensions as found; lower-casing only the lookup
                            // cannot reach an upper-case key.
                            {".ppm", std::nullopt},
                            {".log", "text/x-log; charset=utf-8"},
                            {".latin", "text/x-tagged;charset=iso-8859-1"},
                            {".so.[0-9]*", std::nullopt},
                            {"core", std::nullopt},
                            {".*", std::nullopt},
                            {".a?c", std::nullopt},
                            {".broken", std::nullopt},
                            {".evil", std::nullopt},  // would have split the header
                            {".evil2", std::nullopt},
                            {".crlf", "text/x-crlf; charset=utf-8"},
                            {".last", "text/x-last; charset=utf-8"},
                        });
}

// Here a later line wins, the reverse of globs2: .png changes from the built-in image/png to
// image/x-png, and .dup ends as application/x-second. A # starts a comment even after extensions,
// so neither .# nor .a appears. A type without a slash is skipped with its extensions, and leading
// blanks and a final carriage return do no harm.
TEST(MimeTable, MimeTypesReplacesEarlierEntries) {
  MimeTable table = built_in_mime_table();
  merge_mime_types(table,
                   "# MIME type\tExtensions\n"
                   "text/plain\t\t\ttxt text\n"
                   "image/x-png png # a comment after the extensions\n"
                   "application/x-first dup\n"
                   "application/x-second\tdup\n"
                   "\t  text/markdown  md   markdown\r\n"
                   "application/no-extensions\n"
                   "broken-type nope\n"
                   "#text/commented out\n");
  expect_lookups(table, {
                            {".txt", "text/plain; charset=utf-8"},
                            {".text", "text/plain; charset=utf-8"},
                            {".png", "image/x-png"},  // built-ins are replaced
                            {".#", std::nullopt},
                            {".a", std::nullopt},
                            {".dup", "application/x-second"},
                            {".md", "text/markdown; charset=utf-8"},
                            {".markdown", "text/markdown; charset=utf-8"},
                            {".nope", std::nullopt},
                            {".out", std::nullopt},
                            {".js", "text/javascript; charset=utf-8"},
                        });
}

TEST(MimeTable, LoadUsesTheFirstReadableGlobs2ElseEveryMimeTypesFile) {
  const std::string missing = kData + "/mime-missing";
  // The unreadable file sits between the two readable ones, so the load must go on past it.
  const MimeSources mime_types_files{
      .globs2_files = {},
      .mime_types_files = {kData + "/mime-types-first", missing, kData + "/mime-types-second"}};
  // The data directory as a globs2 file tests more than a missing path: on Linux a directory can
  // be opened for reading and only the read fails. With no usable globs2 file the load turns to
  // mime.types, where the second file replaces .dup from the first.
  struct Case {
    const char* why;
    MimeSources sources;
    std::vector<Lookup> lookups;
  } cases[] = {
      {"the first readable globs2 file, and only that",
       {.globs2_files = {missing, kData + "/mime-globs2", kData + "/mime-globs2-unused"},
        .mime_types_files = mime_types_files.mime_types_files},
       {{".dup", "application/x-wiremap-first"},
        {".crlf", "text/x-crlf; charset=utf-8"},
        {".PPM", "image/x-portable-pixmap"},
        {".png", "image/png"},
        {".unused", std::nullopt},
        {".txt", std::nullopt}}},
      {"a directory is not a readable globs2 file; all mime.types files are read",
       {.globs2_files = {missing, kData}, .mime_types_files = mime_types_files.mime_types_files},
       {{".dup", "application/x-wiremap-second"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".png", "image/x-png"},
        {".nope", std::nullopt}}},
      {"nothing readable leaves the built-ins",
       {.globs2_files = {missing}, .mime_types_files = {missing, "/dev/null/x"}},
       {{".js", "text/javascript; charset=utf-8"}, {".dup", std::nullopt}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    expect_lookups(load_mime_table(c.sources), c.lookups);
  }
}

// Many threads make the first lookup at the same moment: the table is loaded once and every
// thread sees it complete. Meaningful under the tsan preset.
TEST(MimeTable, ConcurrentFirstLookupsLoadOnce) {
  constexpr int kThreads = 16;
  LazyMimeTable lazy({.globs2_files = {kData + "/mime-globs2"}, .mime_types_files = {}});
  // Holds the threads until all 16 have arrived, so their first lookups collide as closely as
  // possible.
  std::latch start(kThreads);
  // Sized in advance and written by index: each thread touches only its own elements, so no lock
  // is needed and nothing is reallocated.
  std::vector<const MimeTable*> seen(kThreads);
  std::vector<std::optional<std::string>> found(kThreads), process_wide(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const MimeTable& table = lazy.get();
      seen[i] = &table;
      if (auto type = find_content_type(table, ".dup")) found[i] = std::string(*type);
      process_wide[i] = content_type_by_extension(".JS");
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // The same address in each thread shows that one table was handed out, not equal copies.
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(found[i], "application/x-wiremap-first");
    // The type itself may depend on the machine's databases, so only agreement between threads and
    // the presence of a type are checked; .js is built in.
    EXPECT_EQ(process_wide[i], process_wide[0]);
    EXPECT_TRUE(process_wide[i].has_value());
  }
}

// The process-wide table is the one loaded from the system's databases.
TEST(MimeTable, ProcessWideTableIsTheSystemTable) {
  // Loaded afresh from the system's sources, as the right answers differ between machines.
  // Comparing the two tables tests the process-wide one without naming a type.
  const MimeTable system = load_mime_table(system_mime_sources());
  for (const char* ext :
       {".js", ".JS", ".html", ".png", ".txt", ".Txt", ".C", ".c", ".tar", ".no-such-extension"}) {
    SCOPED_TRACE(ext);
    const auto expected = find_content_type(system, ext);
    EXPECT_EQ(content_type_by_extension(ext),
              expected ? std::optional<std::string>(*expected) : std::nullopt);
  }
}

}  // namespace
}  // namespace wiremap::http
