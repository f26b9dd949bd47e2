#pragma once
// A brolt process that a test watches while it runs: its standard output and standard error are
// read as they come, so a test can wait for a text to appear before the peer has finished, close
// the reading end of standard output, or kill the process at a moment of its choosing.
// Standard input is /dev/null (so nothing is read from it).
//
// The child's peak memory is sampled from /proc while it runs (VmHWM, the high-water mark of its
// own address space): the rusage of a forked child would include the pages it shared with this
// (large) test process before exec. So the constructor returns only once the child has exec'd
// (a close-on-exec pipe closes then): before that, /proc shows the forked copy of this process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"

namespace test {

class Child {
 public:
  /// Starts the built brolt with `args` in `cwd` with exactly the environment `env`.
  /// With `nonblocking_outputs`, the child's standard output and error are left non-blocking
  /// (O_NONBLOCK on the pipes' writing ends), as some parents leave them.
  Child(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        const std::filesystem::path& cwd, bool nonblocking_outputs = false) {
    int out[2], err[2], exec[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        ::pipe2(exec, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    if (nonblocking_outputs) {
      ::fcntl(out[1], F_SETFL, ::fcntl(out[1], F_GETFL) | O_NONBLOCK);
      ::fcntl(err[1], F_SETFL, ::fcntl(err[1], F_GETFL) | O_NONBLOCK);
    }
    ExecArrays arrays(brolt_binary(), args, env);
    ::signal(SIGPIPE, SIG_IGN);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDONLY);
      if (null < 0) ::_exit(126);
      ::dup2(null, 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::signal(SIGPIPE, SIG_DFL);
      if (::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(arrays.argv[0], arrays.argv.data(), arrays.envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(exec[1]);
    // End of file on this pipe: the exec happened (or the child gave up before it).
    char ignored;
    while (::read(exec[0], &ignored, 1) < 0 && errno == EINTR) {
    }
    ::close(exec[0]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    close_fd(out_fd_);
    close_fd(err_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  /// Reads until standard output holds `text`; false if the outputs end or `limit` passes first.
  bool read_until(std::string_view text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (result_.out.find(text) == std::string::npos) {
      if (!pump(deadline)) return result_.out.find(text) != std::string::npos;
    }
    return true;
  }
  /// Closes the reading end of standard output: the child's next write fails.
  void close_stdout() { close_fd(out_fd_); }
  /// Sends `signal` to the child.
  void kill(int signal) const { ::kill(pid_, signal); }
  /// Reads both outputs to their end and waits for the child; kills it after `limit`.
  RunResult finish(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      if (!pump(deadline)) break;
    }
    if (out_fd_ >= 0 || err_fd_ >= 0) {
      result_.timed_out = true;
      ::kill(pid_, SIGKILL);
    }
    wait();
    return result_;
  }
  /// What has been read so far.
  const RunResult& seen() const { return result_; }

 private:
  static void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  /// One round of reading; false when there is nothing left to read or the deadline passed.
  bool pump(std::chrono::steady_clock::time_point deadline) {
    pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = pollfd{out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = pollfd{err_fd_, POLLIN, 0};
    if (n == 0) return false;
    sample_memory();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Wake up now and then to sample the memory even while nothing is written.
    const int r = ::poll(fds, n, static_cast<int>(std::min<long>(left.count(), 20)));
    if (r < 0 && errno == EINTR) return true;
    char buf[65536];
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      int& fd = fds[i].fd == out_fd_ ? out_fd_ : err_fd_;
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0)
        (&fd == &out_fd_ ? result_.out : result_.err).append(buf, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EINTR)
        close_fd(fd);
    }
    return true;
  }
  /// Takes the child's VmHWM into max_rss_kib (nothing once it has exited).
  void sample_memory() {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) {
        result_.max_rss_kib = std::max(result_.max_rss_kib, std::stol(line.substr(6)));
        break;
      }
    }
  }
  void wait() {
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(wstatus))
      result_.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
      result_.status = 128 + WTERMSIG(wstatus);
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  int out_fd_ = -1;
  int err_fd_ = -1;
  RunResult result_;
};

}  // namespace test
