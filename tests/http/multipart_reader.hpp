// Reads a multipart/byteranges body back the way a client would, for tests of what we write.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace wiremap::http::testing {

// Reads a multipart/byteranges body back the way a client would: split at the boundary lines,
// then each part's headers from its body.
struct ParsedPart {
  std::map<std::string, std::string> headers;
  std::string bytes;
};

inline std::vector<ParsedPart> parse_multipart(const std::string& body,
                                               const std::string& boundary) {
  std::vector<ParsedPart> parts;
  const std::string delimiter = "--" + boundary;
  EXPECT_EQ(body.rfind(delimiter, 0), 0u) << "body starts with the first boundary";
  const std::string closing = "\r\n" + delimiter + "--\r\n";
  EXPECT_TRUE(body.ends_with(closing));
  std::size_t at = delimiter.size() + 2;  // past "--boundary\r\n"
  const std::size_t end = body.size() - closing.size();
  while (at <= end) {
    const std::size_t next = std::min(body.find("\r\n" + delimiter + "\r\n", at), end);
    const std::string part = body.substr(at, next - at);
    const std::size_t blank = part.find("\r\n\r\n");
    EXPECT_NE(blank, std::string::npos);
    ParsedPart parsed;
    std::size_t line = 0;
    while (line < blank) {
      const std::size_t eol = part.find("\r\n", line);
      const std::string field = part.substr(line, eol - line);
      const std::size_t colon = field.find(": ");
      parsed.headers[field.substr(0, colon)] = field.substr(colon + 2);
      line = eol + 2;
    }
    parsed.bytes = part.substr(blank + 4);
    parts.push_back(parsed);
    at = next + 2 + delimiter.size() + 2;
  }
  return parts;
}

}  // namespace wiremap::http::testing
