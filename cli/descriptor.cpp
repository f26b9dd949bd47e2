// One loop of read(2) calls into a buffer on the stack, appended to the text; an interrupted call
// is retried, any other failure ends the read with its error.

#include "descriptor.hpp"

#include <unistd.h>

#include <cerrno>

namespace brolt {

WholeRead read_whole(int fd, std::size_t limit, std::size_t expected) {
  WholeRead result;
  if (expected <= limit) result.bytes.reserve(expected);
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = {errno, std::generic_category()};
      return result;
    }
    if (n == 0) return result;
    result.bytes.append(buffer, static_cast<std::size_t>(n));
    if (result.bytes.size() > limit) {
      result.too_large = true;
      return result;
    }
  }
}

}  // namespace brolt
