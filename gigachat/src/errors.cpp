// Names and the debug rendering of GigaChatError.

#include "gigachat/errors.hpp"

#include <stdexcept>

#include "text/quote.hpp"
#include "text/shown.hpp"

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
  // The message may hold a server's words (a refusal, an error item): shown as every server
  // text is, then quoted.
  out += text::quoted(text::screened(message));
  out += ')';
  return out;
}

void throw_exception_from_error(const GigaChatError& e, const boost::source_location&) {
  throw std::runtime_error(e.debug_string());
}

}  // namespace gigachat
