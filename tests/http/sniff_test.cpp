/*
 * Feeds byte strings to sniff_content_type and compares the media type it names with the expected
 * one. Nearly all inputs sit in tables that expect_all walks, with ftyp_box and ebml building the
 * inputs that need a binary header. Many rows come in pairs, a signature that matches and a near
 * miss. A near miss falls back to plain text or to binary, depending on the bytes it holds. The
 * tests share only constants, so they can run in any order.
 */
#include "http/detail/sniff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace wiremap::http {
namespace {

using namespace std::string_literals;

// The two names below are also the fallback answers, so a row that expects one of them often means
// that no signature matched.
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

struct Case {
  const char* why;
  // A plain literal converted to a string ends at its first zero byte, so inputs with a zero byte
  // that matters carry the s suffix. Without it "a\0b" would arrive as "a" and be taken for text.
  std::string input;
  // Only a view, so it must refer to text that outlives the table, as string literals do.
  std::string_view expected;
};

void expect_all(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The label is the only thing that tells the rows apart in a failure message, since many
    // inputs are unprintable.
    SCOPED_TRACE(c.why);
    EXPECT_EQ(sniff_content_type(c.input), c.expected);
  }
}

TEST(SniffContentType, HtmlOpenersIgnoreCaseAndNeedATagTerminator) {
  // An opener counts only if a space or ">" follows its name, so "<b>" is HTML and "<bx>" or
  // "<br/>" is not. For a comment the opener is "<!--": in "<!-->" the ">" comes right after it
  // and matches, while in "<!---" a third dash stands there.
  expect_all({
      {"doctype, lower case", "<!doctype html><title>x</title>", kHtml},
      {"doctype, mixed case, space", "<!DocType HTML PUBLIC", kHtml},
      {"html", "<html>", kHtml},
      {"HEAD with space", "<HEAD >", kHtml},
      {"script", "<script>alert(1)</script>", kHtml},
      {"iframe", "<iframe src=x>", kHtml},
      {"h1", "<H1>Title</H1>", kHtml},
      {"div", "<div class=a>", kHtml},
      {"font", "<font>", kHtml},
      {"table", "<TaBlE>", kHtml},
      {"a", "<a href=x>", kHtml},
      {"style", "<style>", kHtml},
      {"title", "<title>", kHtml},
      {"b", "<b>bold", kHtml},
      {"body", "<body>", kHtml},
      {"br", "<br>", kHtml},
      {"p", "<p>para", kHtml},
      {"comment opener", "<!-- note -->", kHtml},
      {"comment opener then >", "<!-->", kHtml},
      {"each white space byte is skipped", "\t\n\x0C\r <html>", kHtml},
      {"another element is not HTML", "<span>x</span>", kText},
      {"a longer name is another element", "<bx>", kText},
      {"an opener needs its terminator", "<html", kText},
      {"line feed is no tag terminator", "<p\nx", kText},
      {"slash is no tag terminator", "<br/>", kText},
      {"comment opener needs a terminator", "<!---", kText},
      {"vertical tab is not skipped white space, and binary", "\x0B<html>", kBinary},
      {"a UTF-8 byte-order mark comes first", "\xEF\xBB\xBF<html>", kText},
  });
}

TEST(SniffContentType, XmlPdfPostScriptAndByteOrderMarks) {
  // White space may come before the XML declaration but not before the PDF signature. The lone
  // UTF-16 mark falls back to text because neither of its bytes counts as binary.
  expect_all({
      {"xml declaration", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml after white space", "\n\n  <?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"xml is case-sensitive", "<?XML version=\"1.0\"?>", kText},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf after white space is not pdf", " %PDF-1.7", kText},
      {"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\0h\0i"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom", "\xFF\xFEh\0i\0"s, "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFhello", "text/plain; charset=utf-8"},
      {"a bare utf-16 bom is too short for the pattern", "\xFE\xFF", kText},
  });
}

TEST(SniffContentType, Images) {
  // The GIF rows have no s suffix, so their last zero byte is dropped and the input ends with
  // 0x01. That byte is what makes the unknown version binary instead of text.
  expect_all({
      {"icon", "\0\0\x01\0\x01\0"s, "image/x-icon"},
      {"cursor", "\0\0\x02\0\x01\0"s, "image/x-icon"},
      {"bmp", "BM\x36\0\0\0"s, "image/bmp"},
      {"gif87a", "GIF87a\x01\0", "image/gif"},
      {"gif89a", "GIF89a\x01\0", "image/gif"},
      {"gif with another version", "GIF88a\x01\0", kBinary},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"s, "image/png"},
      {"png missing its last byte", "\x89PNG\r\n\x1A", kBinary},
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
  });
}

TEST(SniffContentType, AudioAndVideoTables) {
  // The length fields of RIFF and FORM are not compared with the data: the AIFF row claims 4096
  // bytes and holds 16. The MIDI header length is part of its signature, so 7 in place of 6 does
  // not match.
  expect_all({
      {"aiff", "FORM\0\0\x10\0AIFFCOMM"s, "audio/aiff"},
      {"mp3 with id3", "ID3\x04\0\0\0\0\0\0"s, "audio/mpeg"},
      {"ogg", "OggS\0\x02\0\0"s, "application/ogg"},
      {"ogg needs the zero byte", "OggS\x01", kBinary},
      {"midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"midi with another header length", "MThd\0\0\0\x07"s, kBinary},
      {"avi", "RIFF\x10\0\0\0AVI LIST"s, "video/avi"},
      {"wave", "RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"riff of another kind", "RIFF\x10\0\0\0WAVX"s, kBinary},
  });
}

// The size is whatever the caller claims and is not computed from the brands, which lets a test
// build a box that is longer or shorter than its data.
std::string ftyp_box(std::uint32_t size, const std::string& brands) {
  // Writes the size with its highest byte first: 516 is 0x204 and becomes 0, 0, 2, 4. The braces
  // make a string of exactly four characters, zero bytes included.
  std::string box{char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
  return box + "ftyp" + brands;
}

TEST(SniffContentType, Mp4NamesTheBrandInItsFtypBox) {
  // The 22-byte box really holds 22 bytes, 8 of header and 14 of brands, so only the
  // multiple-of-four rule turns it down. In the last row the box claims 16 bytes while "mp41"
  // starts at offset 16, just outside it.
  expect_all({
      {"major brand mp4", ftyp_box(24, "mp42\0\0\0\0isomavc1"s), "video/mp4"},
      {"mp4 among the compatible brands", ftyp_box(28, "isom\0\0\x02\0iso2avc1mp41"s), "video/mp4"},
      {"no mp4 brand", ftyp_box(24, "qt  \0\0\0\0qt  abcd"s), kBinary},
      {"box size not a multiple of four", ftyp_box(22, "mp42\0\0\0\0isomav"s), kBinary},
      {"box longer than the data", ftyp_box(64, "mp42\0\0\0\0isomavc1"s), kBinary},
      {"another box type", "\0\0\0\x18moovmp42\0\0\0\0isomavc1"s, kBinary},
      // The brand list is read only as far as the box goes.
      {"mp4 past the end of the box", ftyp_box(16, "isom\0\0\0\0mp41"s), kBinary},
  });
}

std::string ebml(const std::string& body) {
  return "\x1A\x45\xDF\xA3"s + body;
}

TEST(SniffContentType, WebmIsAnEbmlHeaderWithDocTypeWebm) {
  // The bytes 42 82 mark the document type and its size follows. 84 is a one-byte size of 4 and 40
  // 04 says the same in two bytes, so both forms must lead to "webm". The forty filler bytes push
  // the element beyond the distance that is searched.
  expect_all({
      {"doctype webm", ebml("\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87\x81\x02"s), "video/webm"},
      {"two-byte size of the doctype", ebml("\x42\x82\x40\x04webm\0\0"s), "video/webm"},
      {"matroska is not webm", ebml("\x9F\x42\x82\x88matroska\x42\x87"s), kBinary},
      {"doctype element too far in", ebml(std::string(40, '\x01') + "\x42\x82\x84webm\0\0"s),
       kBinary},
      {"webm cut short", ebml("\x42\x82\x84web"s), kBinary},
  });
}

TEST(SniffContentType, FontsArchivesAndWebAssembly) {
  // The signature is two letters at offsets 34 and 35, so the string is filled with zero bytes up
  // to there. The row below appends two more bytes after the letters.
  std::string eot(36, '\0');
  eot[34] = 'L';
  eot[35] = 'P';
  expect_all({
      {"truetype", "\0\x01\0\0\0\x0E\0\x80"s, "font/ttf"},
      {"opentype", "OTTO\0\x0B\0\x80"s, "font/otf"},
      {"collection", "ttcf\0\x01\0\0"s, "font/collection"},
      {"woff", "wOFF\0\x01\0\0"s, "font/woff"},
      {"woff2", "wOF2\0\x01\0\0"s, "font/woff2"},
      {"embedded opentype", eot + "\x02\0"s, "application/vnd.ms-fontobject"},
      {"gzip", "\x1F\x8B\x08\0\0\0\0\0"s, "application/x-gzip"},
      {"gzip with another method", "\x1F\x8B\x07\0"s, kBinary},
      {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"rar 4", "Rar!\x1A\x07\0\xCF\x90"s, "application/x-rar-compressed"},
      {"rar 5", "Rar!\x1A\x07\x01\0\x33\x92"s, "application/x-rar-compressed"},
      {"wasm", "\0asm\x01\0\0\0"s, "application/wasm"},
  });
}

// Regression: the EOT pattern ignores its first 34 bytes, so a JSON body with "LP" at offset 34
// was labelled a font.
TEST(SniffContentType, TextWithLpAtOffset34StaysText) {
  // The id's text starts at offset 16 and the "L" of "HELP" is its nineteenth character, which
  // puts it at 34.
  const std::string json = R"([{"data":{"id":"core-sw-01-rack-HELP"},"classes":null}])";
  // Guards the input: if an edit moved the letters, the check below would still pass but would no
  // longer test anything.
  ASSERT_EQ(json.substr(34, 2), "LP");
  EXPECT_EQ(sniff_content_type(json), kText);
}

TEST(SniffContentType, TextOrBinaryByTheBinaryDataBytes) {
  // Among the control bytes, tab, line feed, form feed, carriage return and escape count as text;
  // a single binary byte elsewhere changes the answer. The literal in the last row is split after
  // "\x7F" because "E" is a hexadecimal digit and would be read as part of the escape.
  expect_all({
      {"empty", "", kText},
      {"graph json", R"([{"data":{"id":"sw1"},"classes":null}])", kText},
      {"only white space", " \t\r\n\x0C", kText},
      {"utf-8 letters", "caf\xC3\xA9 na\xC3\xAFve", kText},
      {"escape and delete are text", "\x1B[0m\x7F", kText},
      {"file separator 0x1C is binary", "a\x1C", kBinary},
      {"unit separator 0x1F is binary", "a\x1F", kBinary},
      {"substitute 0x1A is binary", "a\x1A", kBinary},
      {"nul is binary", "a\0b"s, kBinary},
      {"backspace is binary", "a\x08", kBinary},
      {"vertical tab is binary", "a\x0B", kBinary},
      {"shift out 0x0E is binary", "a\x0E", kBinary},
      {"an unknown signature with binary bytes",
       "\x7F"
       "ELF\x02\x01\x01\0"s,
       kBinary},
  });
}

TEST(SniffContentType, LooksAtTheFirst512BytesOnly) {
  // Leading spaces are skipped before an HTML or XML opener, so they can move it to a chosen
  // offset without changing what it means.
  const auto spaces = [](std::size_t n) { return std::string(n, ' '); };
  // With 506 spaces "<html>" fills offsets 506 to 511 and just fits; one more space pushes the ">"
  // out of sight. The XML declaration needs no terminator, so its five characters fit after 507
  // spaces. In the last row the brand takes offsets 504 to 507, inside both the box and the 512
  // bytes.
  expect_all({
      {"opener and terminator end at byte 512", spaces(506) + "<html>", kHtml},
      {"terminator at byte 513", spaces(507) + "<html>", kText},
      {"opener crosses byte 512", spaces(510) + "<html>", kText},
      {"xml declaration ends at byte 512", spaces(507) + "<?xml", "text/xml; charset=utf-8"},
      {"xml declaration crosses byte 512", spaces(508) + "<?xml", kText},
      {"a binary byte at offset 511 counts", spaces(511) + "\x01", kBinary},
      {"a binary byte at offset 512 is not seen", spaces(512) + "\x01", kText},
      {"an ftyp box longer than 512 bytes", ftyp_box(516, "isom" + std::string(508, '\0')),
       kBinary},
      {"an ftyp box that ends at byte 508, more data after it",
       ftyp_box(508, "isom" + std::string(492, '\0') + "mp41") + "tail", "video/mp4"},
  });
}

}  // namespace
}  // namespace wiremap::http
