#pragma once
// The outcome of a command: success, or a command error whose message main prints (with a line
// feed) on standard error before exiting with status 1. An empty message prints nothing: the
// command has already told the user.

#include <boost/system/result.hpp>

#include <string>

namespace brolt {

struct CommandError {
  std::string message;
};

[[noreturn]] void throw_exception_from_error(const CommandError& e, const boost::source_location&);

using Outcome = boost::system::result<void, CommandError>;

}  // namespace brolt
