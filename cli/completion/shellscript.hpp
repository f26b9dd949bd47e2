#pragma once
// What the completion scripts of the shells share: the command tree flattened into command
// paths, the "path:word" keys their walks match, and quoting.

#include <string>
#include <string_view>
#include <vector>

#include "commandline/cli.hpp"

namespace brolt::completion {

/// One command and its path from the root ("brolt grimoires remove").
struct Node {
  std::string path;
  const CommandInfo* command;
};

/// Every command of `tree`, parents before their subcommands.
std::vector<Node> nodes_of(const CommandInfo& tree);
/// `s` in single quotes for bash and zsh.
std::string sh_quote(std::string_view s);
/// `words` with `separator` between neighbours.
std::string joined(const std::vector<std::string>& words, std::string_view separator);
/// Whether `a` is an option that takes a value.
bool takes_value(const ArgumentInfo& a);
/// The first positional argument of `command`, if any.
const ArgumentInfo* positional(const CommandInfo& command);
/// Whether `command` takes free words, after which "--" ends the options.
bool has_list_positional(const CommandInfo& command);
/// The quoted "path:flag" keys of every option that takes a value.
std::vector<std::string> value_option_keys(const std::vector<Node>& nodes);

/// The fish script.
std::string fish_script(const CommandInfo& tree);

}  // namespace brolt::completion
