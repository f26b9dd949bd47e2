#pragma once
// Reading an open file descriptor to its end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace brolt {

/// What reading a descriptor whole gave: the bytes, or why it stopped.
struct WholeRead {
  std::string bytes;       ///< everything read (up to the failure, when there is one)
  std::error_code error;   ///< the system's reason a read failed
  bool too_large = false;  ///< more than the limit arrived; reading stopped there
  explicit operator bool() const { return !error && !too_large; }
};

/// Reads `fd` until its end, retrying reads that a signal interrupted, and stops once more than
/// `limit` bytes have come. `expected` (the file's size, when known) is room taken at the start.
WholeRead read_whole(int fd, std::size_t limit = SIZE_MAX, std::size_t expected = 0);

}  // namespace brolt
