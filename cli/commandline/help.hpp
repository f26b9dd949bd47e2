#pragma once
// The help and usage texts, rendered from the command tree itself (names, value names, defaults,
// possible values), so that what the help shows and what the parser accepts cannot drift apart.

#include <string>
#include <vector>

#include "commandline/tree.hpp"

namespace brolt::commandline {

/// "Usage: brolt cast [OPTIONS] [WORDS]...\n".
std::string usage_line(const CLI::App* app);
/// The whole help of `app`: about, usage, arguments, options, commands (and, for the root, where
/// the settings come from).
std::string help_text(const CommandTree& tree, const CLI::App* app);
/// Writes "error: <message>" with `app`'s usage to standard error; the usage status.
int usage_error(const CLI::App* app, const std::string& message);
/// Serves `help [COMMAND]...`: the help of the command the topic words name, under the parent of
/// `help`; a word that names no command is a usage error.
int serve_help(const CommandTree& tree, const CLI::App* help,
               const std::vector<std::string>& topic);

}  // namespace brolt::commandline
