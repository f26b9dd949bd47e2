// Turns a command error into an exception for code that asks a result for its value regardless.

#include "outcome.hpp"

#include <stdexcept>

namespace brolt {

void throw_exception_from_error(const CommandError& e, const boost::source_location&) {
  throw std::runtime_error(e.message);
}

}  // namespace brolt
