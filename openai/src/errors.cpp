// The rendering of an Error.

#include "openai/errors.hpp"

#include <stdexcept>

namespace openai {

std::string Error::to_string() const {
  return (kind == Kind::refusal ? "OpenAI refusal: " : "OpenAI error: ") + message;
}

void throw_exception_from_error(const Error& e, const boost::source_location&) {
  throw std::runtime_error(e.to_string());
}

}  // namespace openai
