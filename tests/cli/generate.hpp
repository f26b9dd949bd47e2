#pragma once
// Running a back end's adapter as a cast does, with its output caught: standard output and
// standard error go to files for the time of the generation, and the way the answer ended is
// kept (success, a reported failure, or the Fatal's message).

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "backend/sink.hpp"
#include "backend/strategy.hpp"
#include "fatal.hpp"
#include "support/async.hpp"

namespace test {

/// What a generation wrote and how it ended.
struct Generated {
  std::string out;                   ///< standard output: the answer
  std::string err;                   ///< standard error: notes
  std::optional<std::string> fatal;  ///< the message of a fatal failure
  bool reported = false;             ///< a command error: the failure already told
  bool ok() const { return !fatal && !reported; }
};

/// Standard output and error in files until the end of its life; what they caught is read back.
class Caught {
 public:
  Caught() : out_(std::tmpfile()), err_(std::tmpfile()) {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    ::dup2(::fileno(out_), STDOUT_FILENO);
    ::dup2(::fileno(err_), STDERR_FILENO);
  }
  Caught(const Caught&) = delete;
  Caught& operator=(const Caught&) = delete;
  ~Caught() {
    restore();
    std::fclose(out_);
    std::fclose(err_);
  }
  /// Puts the descriptors back and gives what was written on each.
  std::pair<std::string, std::string> take() {
    restore();
    return {read(out_), read(err_)};
  }

 private:
  void restore() {
    if (saved_out_ < 0) return;
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }
  static std::string read(std::FILE* file) {
    std::string text;
    std::rewind(file);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
      text.append(buffer, n);
    return text;
  }

  std::FILE* out_;
  std::FILE* err_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

/// Generates once with `strategy`, streamed or whole, into a fresh sink.
template <brolt::LLMStrategy Strategy>
Generated generate(Strategy strategy, bool stream) {
  Generated g;
  Caught caught;
  try {
    brolt::AnswerSink sink;
    brolt::Generation<Strategy> generation{std::move(strategy)};
    const brolt::Outcome outcome = run_async([&] { return generation.generate(sink, stream); });
    g.reported = !outcome;
  } catch (const brolt::Fatal& e) {
    g.fatal = e.what();
  }
  std::tie(g.out, g.err) = caught.take();
  return g;
}

}  // namespace test
