#pragma once
// The fatal error: thrown where a failure the program cannot continue from happens, caught only in
// main, which prints its message and a line feed on standard error and exits with fatal_status
// (outcome.hpp).

#include <stdexcept>
#include <string>

namespace brolt {

struct Fatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace brolt
