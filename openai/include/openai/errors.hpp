#pragma once
// The one error type of the library, and the success-or-error values built on it. Every message
// that holds the server's words has had the key redacted and its control characters escaped.

#include <boost/system/result.hpp>

#include <string>

namespace openai {

struct Error {
  enum class Kind {
    request,    ///< the request cannot be built: a base URL or a key that cannot be used
    transport,  ///< not sent, no answer, or the answer lost on the way (the HTTP layer's text)
    status,     ///< a status outside 2xx: "<status> <reason>: <the server's message>"
    answer,     ///< a successful status whose body is not a chat completion or an event stream
    server,     ///< the server's own error report in a successful answer or inside a stream
    refusal,    ///< the model refused; the message is its refusal text
  };

  Kind kind = Kind::transport;
  std::string message;

  /// "OpenAI refusal: <message>" for a refusal, "OpenAI error: <message>" for anything else.
  std::string to_string() const;

  friend bool operator==(const Error&, const Error&) = default;
};

/// Lets `Result<T>::value()` throw when it holds an error (its text becomes what()).
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

template <class T>
using Result = boost::system::result<T, Error>;

}  // namespace openai
