// The process entry: parse the command line, run the command on the run time, turn the outcome
// into the exit status.
//
// How it works: SIGPIPE is ignored first, so that a reader that went away is a write error the
// output writer reports rather than a silent death. Help, version and usage errors end at the
// parse. A cast runs on one thread pool (a thread per processor) as one task while the main
// thread waits on its future (the other commands run on the main thread); the pool is stopped and
// joined before anything is printed about the outcome. This is the only place that catches: a
// command error prints its message (exit 1), anything thrown (Fatal above all) prints its message
// (exit 3). Nothing heavy happens here: TLS and ICU are set up by the code that needs them, and
// logging only when BROLT_LOG asks for it.

#include <malloc.h>

#include <algorithm>
#include <csignal>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "commandline/cli.hpp"
#include "driver.hpp"
#include "fatal.hpp"
#include "logging.hpp"
#include "outcome.hpp"
#include "output.hpp"

namespace {

/// Runs the command to its end on a fresh run time and gives its outcome.
brolt::Outcome drive(brolt::Cli cli) {
  // Only a cast waits on the network; the other commands are done on this thread, without the
  // cost of starting a pool's threads.
  if (!std::holds_alternative<brolt::Cast>(cli.command)) {
    boost::asio::io_context io(1);
    auto outcome = boost::asio::co_spawn(io, brolt::run(std::move(cli)), boost::asio::use_future);
    io.run();
    return outcome.get();
  }
  std::optional<boost::asio::thread_pool> pool;
  try {
    pool.emplace(std::max(1U, std::thread::hardware_concurrency()));
  } catch (const std::exception& e) {
    throw brolt::Fatal(std::string("Failed building the Runtime: ") + e.what());
  }
  struct Shutdown {
    boost::asio::thread_pool& pool;
    ~Shutdown() {
      pool.stop();
      pool.join();
    }
  } shutdown{*pool};
  auto outcome = boost::asio::co_spawn(*pool, brolt::run(std::move(cli)), boost::asio::use_future);
  return outcome.get();
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Large buffers (a long record, a whole answer) are mapped on their own and given back when
  // freed: with the threshold left to move, glibc raises it after such a free and keeps the
  // next ones in the heap, so memory would follow the largest answer seen, not what is held.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  try {
    auto parsed = brolt::parse_cli(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    brolt::install_log_sink();  // only when BROLT_LOG asks for it
    brolt::Outcome outcome = drive(std::move(std::get<brolt::Cli>(parsed)));
    if (outcome) return 0;
    if (!outcome.error().message.empty()) brolt::out::error(outcome.error().message + "\n");
    return brolt::command_error_status;
  } catch (const std::exception& e) {
    brolt::out::error(std::string(e.what()) + "\n");
    return brolt::fatal_status;
  } catch (...) {
    brolt::out::error("An unknown fatal error occurred\n");
    return brolt::fatal_status;
  }
}
