#pragma once
// Runs a program as a child process with given arguments, environment, working directory and
// standard input, and captures its standard output, standard error and exit status.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace test {

struct RunResult {
  std::string out;  ///< everything written to standard output
  std::string err;  ///< everything written to standard error
  int status = -1;  ///< exit status, or 128 + signal number when killed by a signal
  bool timed_out = false;
  /// The child's peak resident memory in KiB, where the runner measures it (0 elsewhere).
  long max_rss_kib = 0;
};

struct RunOptions {
  std::filesystem::path cwd;                        ///< empty: the sandbox's work folder
  std::string input;                                ///< fed on standard input (a pipe)
  std::optional<std::filesystem::path> stdin_file;  ///< when set, standard input is this file
  bool stdout_closed = false;                       ///< standard output a pipe closed at once
  std::optional<std::filesystem::path>
      stdout_file;                            ///< when set, standard output goes to this file
  std::chrono::milliseconds timeout{60'000};  ///< killed after this long (timed_out set)
};

/// Runs `program` with `args` (argv[1...]) and exactly the environment `env`. When the test
/// process has BROLT_TEST_WRAPPER set (e.g. "valgrind --leak-check=full --log-file=/tmp/vg.%p"),
/// the built brolt runs under that command (its words split at blanks).
RunResult run_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, const RunOptions& options);

/// The path of the built brolt binary.
std::filesystem::path brolt_binary();
/// The argument vector that runs `program` with `args`: the wrapper's words first when
/// BROLT_TEST_WRAPPER is set and `program` is the built brolt.
std::vector<std::string> command_line(const std::filesystem::path& program,
                                      const std::vector<std::string>& args);

/// The argument and environment arrays of execve for `program` (wrapped as command_line says)
/// with `args` and exactly `env`, made before fork so that the child allocates nothing.
struct ExecArrays {
  ExecArrays(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env);
  ExecArrays(const ExecArrays&) = delete;
  ExecArrays& operator=(const ExecArrays&) = delete;
  std::vector<std::string> words, assignments;  ///< what the pointers below point into
  std::vector<char*> argv, envp;                ///< each ends with a null pointer
};

}  // namespace test
