#pragma once
// The words of a usage error: clearer than CLI11's for the mistakes people make most, with the
// closest known name as a suggestion.

#include <string>
#include <vector>

#include "commandline/tree.hpp"

namespace brolt::commandline {

/// The message for the parse error `e` of the arguments `args` (as typed); `app`, the command the
/// parse reached, becomes the command the error is about.
std::string usage_message(const CLI::App*& app, const CLI::ParseError& e,
                          const std::vector<std::string>& args);

}  // namespace brolt::commandline
