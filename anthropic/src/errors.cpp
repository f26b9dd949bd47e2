// The rendering of an Error.

#include "anthropic/errors.hpp"

#include <stdexcept>

namespace anthropic {

std::string Error::to_string() const { return "Anthropic error: " + message; }

void throw_exception_from_error(const Error& e, const boost::source_location&) {
  throw std::runtime_error(e.to_string());
}

}  // namespace anthropic
