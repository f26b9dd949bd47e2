#pragma once
// The outcome of a command: success, or a command error whose message main prints (with a line
// feed) on standard error before exiting with command_error_status. An empty message prints
// nothing: the command has already told the user.

#include <boost/system/result.hpp>

#include <string>

namespace brolt {

// The program's exit statuses besides 0 (success), all here.
/// A command error: an Outcome's error.
inline constexpr int command_error_status = 1;
/// A usage error of the command line.
inline constexpr int usage_status = 2;
/// A fatal error (a Fatal, or any other exception that reaches main).
inline constexpr int fatal_status = 3;

struct CommandError {
  std::string message;
};

[[noreturn]] void throw_exception_from_error(const CommandError& e, const boost::source_location&);

using Outcome = boost::system::result<void, CommandError>;

}  // namespace brolt
