// The registry of the back ends' modes: the build writes the list of those that have a file in
// modes/ (as BROLT_MODE(<name>) lines, in the order of the build's list of back ends), and each
// such file defines <name>_mode().

#include "e2e/modes.hpp"

#include <stdexcept>

namespace test {

#define BROLT_MODE(name) const BackEnd& name##_mode();
#include "e2e_modes.inc"
#undef BROLT_MODE

std::span<const BackEnd* const> back_ends() {
  static const std::vector<const BackEnd*> all = {
#define BROLT_MODE(name) &name##_mode(),
#include "e2e_modes.inc"
#undef BROLT_MODE
  };
  return all;
}

const BackEnd& back_end(std::string_view name) {
  for (const BackEnd* b : back_ends())
    if (b->name() == name) return *b;
  throw std::invalid_argument("no mode for the back end " + std::string(name));
}

const std::vector<Mode>& modes() {
  static const std::vector<Mode> all = [] {
    std::vector<Mode> out;
    for (const BackEnd* b : back_ends()) {
      out.push_back({b, false});
      out.push_back({b, true});
    }
    return out;
  }();
  return all;
}

}  // namespace test
