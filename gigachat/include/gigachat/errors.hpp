#pragma once
// The one error type of the GigaChat library, and the success-or-error values built on it.

#include <boost/system/result.hpp>

#include <string>
#include <string_view>

namespace gigachat {

/// A failure of the library: which kind, and one human-readable message.
struct GigaChatError {
  enum class Kind {
    SystemError,               ///< the system clock reads earlier than the Unix epoch
    StreamError,               ///< an event-level failure or an undecodable chunk of a stream
    HttpError,                 ///< an HTTP-layer failure, a refused token or chat request
    JSONDeserializationError,  ///< a chat response that does not decode
    InvalidArgument,           ///< a streaming call with a request that does not ask for a stream
  };

  Kind kind = Kind::HttpError;
  std::string message;

  /// The variant's name: "HttpError", "StreamError", ...
  std::string_view name() const noexcept;
  /// The debug rendering: the variant's name and the message in quoted form, as in
  /// InvalidArgument("When stream is false, use Chat::completion").
  std::string debug_string() const;

  static GigaChatError system(std::string message) {
    return {Kind::SystemError, std::move(message)};
  }
  static GigaChatError stream(std::string message) {
    return {Kind::StreamError, std::move(message)};
  }
  static GigaChatError http(std::string message) { return {Kind::HttpError, std::move(message)}; }
  static GigaChatError json(std::string message) {
    return {Kind::JSONDeserializationError, std::move(message)};
  }
  static GigaChatError invalid_argument(std::string message) {
    return {Kind::InvalidArgument, std::move(message)};
  }

  friend bool operator==(const GigaChatError&, const GigaChatError&) = default;
};

/// Lets `Result<T>::value()` throw when it holds an error (the message becomes what()).
[[noreturn]] void throw_exception_from_error(const GigaChatError& e,
                                             const boost::source_location& loc);

/// Success-or-error value of every fallible operation of the library.
template <class T>
using Result = boost::system::result<T, GigaChatError>;

}  // namespace gigachat
