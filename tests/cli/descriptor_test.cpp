/*
 * Tests brolt::read_whole, which reads a file descriptor to its end within a byte limit. It sets
 * too_large when more bytes arrive than the limit allows and sets error when a read fails.
 * through_pipe feeds the bytes from a second thread so they arrive in pieces.
 */
#include "descriptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

/// Reads, with `limit`, what a writer thread puts into a pipe in pieces of at most 1000 bytes.
brolt::WholeRead through_pipe(const std::string& bytes, std::size_t limit) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < bytes.size(); at += 1000) {
      const std::string piece = bytes.substr(at, 1000);
      if (::write(fds[1], piece.data(), piece.size()) < 0) break;  // the reader stopped
    }
    ::close(fds[1]);
  });
  brolt::WholeRead read = brolt::read_whole(fds[0], limit);
  ::close(fds[0]);
  writer.join();
  return read;
}

TEST(ReadWhole, ReadsEverythingUpToTheLimitAndStopsPastIt) {
  const std::string big(200'000, 'x');  // several reads of the 64 KiB buffer
  struct Case {
    std::size_t size;
    std::size_t limit;
    bool too_large;
  } cases[] = {
      {0, 0, false},
      {0, 10, false},
      {big.size(), big.size(), false},  // exactly the limit
      {big.size(), big.size() - 1, true},
      {big.size(), SIZE_MAX, false},
      {10, 9, true},
  };
  // A size equal to the limit is accepted and one byte more is refused. For example, 10 bytes with
  // a limit of 9 gives too_large.
  for (const Case& c : cases) {
    const std::string bytes = big.substr(0, c.size);
    const brolt::WholeRead read = through_pipe(bytes, c.limit);
    EXPECT_FALSE(read.error) << c.size << " / " << c.limit;
    EXPECT_EQ(read.too_large, c.too_large) << c.size << " / " << c.limit;
    EXPECT_EQ(static_cast<bool>(read), !c.too_large) << c.size << " / " << c.limit;
    if (!c.too_large) {
      EXPECT_EQ(read.bytes, bytes) << c.size << " / " << c.limit;
    }
  }
}

TEST(ReadWhole, AFailedReadGivesTheSystemsReason) {
  // -1 is never an open descriptor, so the read fails with the system's bad-descriptor code.
  const brolt::WholeRead read = brolt::read_whole(-1);
  EXPECT_EQ(read.error, std::errc::bad_file_descriptor);
  EXPECT_FALSE(read);
}

}  // namespace
