// The output writer: write(2) straight to the descriptor, no buffer of our own.
//
// How it works: a loop hands the kernel what is left until nothing is; an interrupted call is
// retried; a call that writes nothing, or fails (EPIPE once SIGPIPE is ignored, ENOSPC on a full
// device, EBADF on a closed descriptor), ends the program through Fatal, since standard output is
// where the result goes and a result cut short must not look like success. A descriptor that a
// parent left non-blocking (EAGAIN when the reader is behind) is waited on with poll() until it
// takes more: that is back-pressure, not a failure.

#include "output.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "fatal.hpp"

namespace brolt::out {
namespace {

/// Writes all of `bytes` to `fd`; the error that stopped it, or 0. -1 stands for a zero-byte write.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
        continue;  // writable, or an error that the next write() reports
      }
      return errno;
    }
    if (n == 0) return -1;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

void write(std::string_view bytes) {
  int err = write_all(STDOUT_FILENO, bytes);
  if (err == 0) return;
  std::string cause = err < 0 ? "no bytes were written" : std::system_category().message(err);
  throw Fatal("Failed to write to standard output: " + cause);
}

void error(std::string_view bytes) { (void)write_all(STDERR_FILENO, bytes); }

}  // namespace brolt::out
