// Names and the debug rendering of GigaChatError.

#include "gigachat/errors.hpp"

#include <stdexcept>

#include "text/quote.hpp"

namespace gigachat {

std::string_view GigaChatError::name() const noexcept {
  switch (kind) {
    case Kind::SystemError:
      return "SystemError";
    case Kind::StreamError:
      return "StreamError";
    case Kind::HttpError:
      return "HttpError";
    case Kind::JSONDeserializationError:
      return "JSONDeserializationError";
    case Kind::InvalidArgument:
      return "InvalidArgument";
  }
  return "HttpError";
}

std::string GigaChatError::debug_string() const {
  std::string out(name());
  out += '(';
  out += text::quoted(message);
  out += ')';
  return out;
}

void throw_exception_from_error(const GigaChatError& e, const boost::source_location&) {
  throw std::runtime_error(e.debug_string());
}

}  // namespace gigachat
