#pragma once
// Shell completion scripts for the command tree.

#include <string>

#include "commandline/cli.hpp"

namespace brolt {

/// The completion script of `shell` for the command tree `tree` (rooted at "brolt").
std::string completion_script(Shell shell, const CommandInfo& tree);

}  // namespace brolt
