#pragma once
// The one error type of the library, and the success-or-error values built on it. Every message
// that holds the server's words has had the key redacted, its control characters escaped and its
// length bounded.

#include <boost/system/result.hpp>

#include <string>

namespace anthropic {

struct Error {
  enum class Kind {
    request,  ///< the request cannot be built: a base URL or a key that cannot be used
    status,   ///< a status outside 2xx: "<status> <reason>: <the server's message>"
    answer,   ///< a successful status whose body is not a message
    server,   ///< the server's own error report: in a successful answer or inside a stream
    stream,   ///< the event stream itself is unreadable (bad UTF-8, an event too long)
  };

  Kind kind = Kind::answer;
  std::string message;

  /// "Anthropic error: <message>".
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

/// Lets `Result<T>::value()` throw when it holds an error (its text becomes what()).
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

template <class T>
using Result = boost::system::result<T, Error>;

}  // namespace anthropic
