#pragma once
// The one error type of the HTTP layer, and the success-or-error values built on it.

#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace net {

/// What kind of failure an Error is; each kind has its own leading phrase.
enum class ErrorKind {
  builder,   ///< "builder error": the request could not be built (bad URL, bad header value)
  request,   ///< "error sending request": resolve, connect, TLS or transport failure
  body,      ///< "request or response body error": reading the body failed
  decode,    ///< "error decoding response body"
  redirect,  ///< "error following redirect"
  upgrade,   ///< "error upgrading connection"
  status,    ///< "HTTP status client error (404 Not Found)" / "HTTP status server error (...)";
             ///< 1xx "informational", 2xx "success", 3xx "redirection", others "not known"
};

/// A failure of the HTTP layer. It never holds a header value: credentials cannot leak through it.
struct Error {
  ErrorKind kind = ErrorKind::request;
  std::string url;      ///< the URL concerned, empty when unknown
  unsigned status = 0;  ///< the status code, for ErrorKind::status
  std::string cause;    ///< the underlying cause's text, empty when none

  /// The error text: phrase, then " for url (URL)" when the URL is known, then ": cause".
  std::string to_string() const;
};

/// The standard reason phrase of a status code ("Not Found"), or "<unknown status code>".
std::string_view reason_phrase(unsigned status);

/// "<status> <reason>", as a message names an answer's status: the server's reason phrase shown
/// as every server text is (text::shown(): secrets redacted, bounded, controls escaped), or the
/// standard one when its status line has none ("404 Not Found").
std::string status_line(unsigned status, std::string_view reason);

/// The Error for a refused status of a request to `url` (400-599, or any other that was not
/// wanted: each class is named for what it is).
Error status_error(std::string url, unsigned status);

/// Lets `result<T, Error>::value()` throw when it holds an error.
[[noreturn]] void throw_exception_from_error(const Error& e, const boost::source_location& loc);

template <class T>
using Result = boost::system::result<T, Error>;

}  // namespace net
