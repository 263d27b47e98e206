// What a failed BOOST_ASSERT does in the fuzz targets (the fuzz preset defines
// BOOST_ENABLE_ASSERT_HANDLER): print it and abort, so libFuzzer keeps the input.
//
// One assertion is known to be wrong and is let pass: Boost 1.81's chunk parser asserts that a
// final chunk is seen again with at least 5 bytes, but "0\r\n" followed by one more byte is a
// legal way for a body to arrive (boostorg/beast#2861, fixed upstream). The code after it
// handles the short input correctly, as release builds, where the assertion is compiled out,
// show.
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
