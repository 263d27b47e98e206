// Errors as values, shared by every module.
//
// An operation that can fail returns Result<T>: either its value or an Error whose text is
// human-readable and goes unchanged into a log line. Exceptions never cross a module boundary.
//
//   Result<int> r = fail("open templates/index.html: no such file or directory");
//   assert(!r && r.error().text == "open templates/index.html: no such file or directory");
#pragma once

#include <boost/system/result.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace wiremap {

struct Error {
  std::string text;
};

template <class T = void>
using Result = boost::system::result<T, Error>;

// Builds the error alternative of any Result: `return fail("...");`
inline Error fail(std::string text) { return Error{std::move(text)}; }

// result<T, Error>::value() on an error throws; it is only called after a check, but the
// overload must exist (found by argument-dependent lookup) for the template to compile.
[[noreturn]] inline void throw_exception_from_error(const Error& e,
                                                   const boost::source_location&) {
  throw std::runtime_error(e.text);
}

}  // namespace wiremap
