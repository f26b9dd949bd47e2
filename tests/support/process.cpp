// How it works: fork + execve with three pipes (stdin, stdout, stderr) or files in their place;
// the parent writes the input and drains both outputs with poll() so neither pipe can fill up and
// stall the child, then waits for it, killing it once the time limit has passed.

#include "support/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace test {

namespace {

// Adds O_NONBLOCK to the descriptor's existing flags instead of replacing them. It is used on the
// input pipe, so a write to a child that reads slowly returns EAGAIN rather than blocking the poll
// loop.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// The path comes from the BROLT_BINARY macro, which is fixed when the tests are compiled.
std::filesystem::path brolt_binary() { return BROLT_BINARY; }

std::vector<std::string> command_line(const std::filesystem::path& program,
                                      const std::vector<std::string>& args) {
  std::vector<std::string> words;
  const char* wrapper = ::getenv("BROLT_TEST_WRAPPER");
  // The wrapper applies only when the program is the built brolt. An unset or empty variable
  // leaves the command as the program followed by its arguments.
  if (wrapper && *wrapper && program == brolt_binary()) {
    std::istringstream split(wrapper);
    // Words are split at whitespace by operator>>, and quotes are not honoured. For example,
    // "valgrind --leak-check=full" gives two words, and no wrapper argument can contain a blank.
    for (std::string word; split >> word;) words.push_back(word);
    // execve needs a path: look the wrapper's program up on PATH.
    if (!words.empty() && words[0].find('/') == std::string::npos) {
      const char* path = ::getenv("PATH");
      // Without PATH the search falls back to /usr/bin and /bin. If no directory holds an
      // executable of that name, words[0] stays bare, execve fails, and the child exits with 127.
      std::istringstream dirs(path ? path : "/usr/bin:/bin");
      for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / words[0];
        if (::access(candidate.c_str(), X_OK) == 0) {
          words[0] = candidate.string();
          break;
        }
      }
    }
  }
  // The program follows the wrapper's words, so argv[0] is the wrapper when one is set and the
  // program itself otherwise.
  words.push_back(program.string());
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// argv and envp point into the buffers of words and assignments, so those vectors must not change
// after construction. Copying is deleted because a copy's pointers would aim at the original's
// strings.
ExecArrays::ExecArrays(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env)
    : words(command_line(program, args)) {
  // env is a map, so assignments come out sorted by name with each name once.
  for (const auto& [name, value] : env) assignments.push_back(name + "=" + value);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& assignment : assignments) envp.push_back(assignment.data());
  envp.push_back(nullptr);
}

RunResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const RunOptions& options) {
  int in[2], out[2], err[2];
  // The pipes are close-on-exec. dup2 clears that flag on the copies at 0, 1 and 2, while the
  // originals close at execve, so the child keeps no stray pipe ends that would stop the parent
  // from seeing end of file.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  ExecArrays exec(program, args, env);

  ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored in the parent so that writing input to a child that has already exited
  // gives EPIPE instead of killing the test process. The child restores the default before execve.
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.stdin_file) {
      int fd = ::open(options.stdin_file->c_str(), O_RDONLY);
      // 126 marks a failure while setting up the child (opening a file or chdir). 127 marks a
      // failed execve. Both reach the caller as result.status.
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 0);
    } else {
      ::dup2(in[0], 0);
    }
    if (options.stdout_file) {
      int fd = ::open(options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
    } else {
      ::dup2(out[1], 1);
    }
    ::dup2(err[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    // chdir comes after the redirections, so relative stdin_file and stdout_file paths resolve
    // against the test process's directory, not cwd.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The read end is closed at once, so the child writes into a pipe with no reader.
  if (options.stdout_closed) {
    ::close(out[0]);
    out[0] = -1;
  }

  RunResult result;
  std::size_t written = 0;
  int in_fd = in[1];
  // With no input, or with standard input from a file, the write end closes immediately so the
  // child sees end of file at once.
  if (options.input.empty() || options.stdin_file) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    set_nonblocking(in_fd);
  }
  // The deadline is computed once, and each poll waits only for the time that remains.
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  char buf[65536];
  while (out[0] >= 0 || err[0] >= 0 || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    // add skips descriptors already closed (-1), so n counts only live ones and never exceeds
    // three.
    auto add = [&](int fd, short ev) {
      if (fd >= 0) fds[n++] = pollfd{fd, ev, 0};
    };
    add(out[0], POLLIN);
    add(err[0], POLLIN);
    add(in_fd, POLLOUT);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // On timeout the child is killed and the loop ends. The open descriptors are closed below, and
    // waitpid then reaps the child, so status becomes 128 + 9 = 137.
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timed_out = true;
      break;
    }
    int r = ::poll(fds, n, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    for (int i = 0; i < n; ++i) {
      // revents also carries POLLHUP and POLLERR. A hung-up pipe is therefore read too: read
      // returns 0 and the descriptor is closed.
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == in_fd) {
        ssize_t w = ::write(in_fd, options.input.data() + written, options.input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A hard error such as EPIPE counts all input as written, so the write end closes and the
        // loop stops waiting on it.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = options.input.size();
        if (written == options.input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        (fd == out[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fd);
        (fd == out[0] ? out[0] : err[0]) = -1;
      }
    }
  }
  for (int fd : {in_fd, out[0], err[0]})
    if (fd >= 0) ::close(fd);
  int wstatus = 0;
  // waitpid is retried on EINTR. If the child neither exited nor was signalled, status keeps its
  // initial -1.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus))
    result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus))
    result.status = 128 + WTERMSIG(wstatus);
  return result;
}

}  // namespace test
