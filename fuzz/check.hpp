// Invariant checks and input splitting shared by the fuzz targets.
//
// FUZZ_CHECK(cond) prints the failed condition with its line and aborts, so that libFuzzer (or
// the corpus replay) keeps the input that broke it. It stays on in every build type.
//
// FuzzInput hands out pieces of one fuzz input from the front: a number to steer the case, then
// the rest as the text under test.
//   FuzzInput in(data, size);
//   auto size = in.take<std::uint32_t>();
//   std::string_view header = in.rest();
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#define FUZZ_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (false)

namespace wiremap::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next sizeof(T) bytes as a T (zero-filled when the input runs short).
  template <class T>
  requires std::is_trivially_copyable_v<T> T take() {
    T value{};
    std::size_t n = rest_.size() < sizeof(T) ? rest_.size() : sizeof(T);
    std::memcpy(&value, rest_.data(), n);
    rest_.remove_prefix(n);
    return value;
  }

  // Up to the next `separator` (which is consumed), or everything left.
  std::string_view take_until(char separator) {
    std::size_t at = rest_.find(separator);
    std::string_view piece = rest_.substr(0, at);
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return piece;
  }

  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace wiremap::fuzz
