// What a failed BOOST_ASSERT does where assertions are compiled in (debug and sanitizer builds,
// and the fuzz targets): print it and abort, so a fuzzer keeps the input.
//
// One assertion is known to be wrong and is let pass: Boost 1.81's chunk parser asserts that a
// final chunk is seen again with at least 5 bytes, but "0\r\n" followed by one more byte is a
// legal way for a body to arrive (boostorg/beast#2861, fixed upstream). The code after it
// handles the short input correctly, as release builds, where the assertion is compiled out,
// show; without this, a client sending a chunked body in small pieces would end a debug server.
#include <boost/assert.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
  if (std::strcmp(expr, "n >= 5") == 0 && std::strstr(function, "parse_chunk_header")) return;
  std::fprintf(stderr, "%s:%ld: %s: Boost assertion failed: %s\n", file, line, function, expr);
  std::abort();
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file,
                          long line) {
  std::fprintf(stderr, "%s:%ld: %s: Boost assertion failed: %s (%s)\n", file, line, function, expr,
               msg);
  std::abort();
}

}  // namespace boost
