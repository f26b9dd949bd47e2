#pragma once
// The error of reading settings: a message, and the dotted key it is about when there is one.

#include <boost/system/result.hpp>

#include <string>

namespace brolt {

struct ConfigError {
  std::string message;
  std::string key = {};  ///< the dotted key the message is about ("ollama.api_port"), if one
};
[[noreturn]] void throw_exception_from_error(const ConfigError& e, const boost::source_location&);

}  // namespace brolt
