// The output writer against real descriptors: a pipe whose reader is gone, a full device, a
// closed descriptor, a slow reader with signals interrupting the writes.

#include "output.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "fatal.hpp"

namespace {

/// Puts `fd` in place of standard output (or closes standard output when `fd` < 0) until reset.
class StdoutSwap {
 public:
  explicit StdoutSwap(int fd) : saved_(::dup(STDOUT_FILENO)) {
    ::fflush(stdout);
    if (fd >= 0)
      ::dup2(fd, STDOUT_FILENO);
    else
      ::close(STDOUT_FILENO);
  }
  ~StdoutSwap() { reset(); }
  void reset() {
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }

 private:
  int saved_;
};

/// The message of the Fatal that `write(bytes)` throws, or nothing.
std::optional<std::string> write_error(std::string_view bytes) {
  try {
    brolt::out::write(bytes);
  } catch (const brolt::Fatal& e) {
    return e.what();
  }
  return std::nullopt;
}

class OutputTest : public testing::Test {
 protected:
  void SetUp() override { old_pipe_ = std::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { std::signal(SIGPIPE, old_pipe_); }

 private:
  void (*old_pipe_)(int) = nullptr;
};

TEST_F(OutputTest, FailuresNameTheOutputError) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);

  struct Case {
    const char* what;
    int fd;
    std::string message;
  } cases[] = {
      {"reader gone", p[1], "Failed to write to standard output: Broken pipe"},
      {"device full", full, "Failed to write to standard output: No space left on device"},
      {"closed", -1, "Failed to write to standard output: Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<std::string> error, empty_error;
    {
      StdoutSwap swap(c.fd);
      error = write_error("some text\n");
      empty_error = write_error("");  // nothing to write: no failure to report
    }
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(empty_error, std::nullopt);
  }
  ::close(p[1]);
  ::close(full);
}

TEST_F(OutputTest, ErrorsToStandardErrorAreIgnoredWhenItIsGone) {
  int saved = ::dup(STDERR_FILENO);
  ::close(STDERR_FILENO);
  EXPECT_NO_THROW(brolt::out::error("nowhere to go\n"));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
}

extern "C" void on_usr1(int) {}

// A write larger than the pipe, to a reader that starts late, with signals landing on the blocked
// writer: short writes and EINTR must both be continued, every byte arriving once and in order.
TEST_F(OutputTest, EveryByteArrivesThroughShortAndInterruptedWrites) {
  struct sigaction action {};
  action.sa_handler = on_usr1;  // no SA_RESTART: a blocked write returns early
  struct sigaction old_action {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old_action), 0);

  std::string bytes(1 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  std::optional<std::string> error;
  std::atomic<bool> done{false};
  std::string received;
  {
    StdoutSwap swap(p[1]);
    std::thread writer([&] {
      error = write_error(bytes);
      done = true;
    });
    for (int i = 0; i < 20 && !done; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::pthread_kill(writer.native_handle(), SIGUSR1);
    }
    std::thread reader([&] {
      char buf[4096];
      for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) != 0;) {
        if (n > 0) received.append(buf, static_cast<std::size_t>(n));
        if (n < 0 && errno != EINTR) break;
      }
    });
    for (int i = 0; i < 20 && !done; ++i) {
      ::pthread_kill(writer.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    swap.reset();
    ::close(p[1]);
    reader.join();
  }
  ::close(p[0]);
  ::sigaction(SIGUSR1, &old_action, nullptr);
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes);
}

}  // namespace
