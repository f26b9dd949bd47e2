#pragma once
// The parsed command line.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/config.hpp"

namespace brolt {

struct Add {
  std::string grimoire;
};
struct List {
  bool long_listing = false;  ///< -l/--long: title and description beside each name
};
struct Explain {
  std::string grimoire;
};
struct Remove {
  std::string grimoire;
};
using GrimoireCommands = std::variant<Add, List, Explain, Remove>;

struct Grimoires {
  std::optional<GrimoireCommands> command;
};
struct Cast {
  std::optional<std::string> name;
  std::vector<std::string> words;
  std::optional<bool> stream;
  std::optional<std::string> model;  ///< -m/--model; absent when not given (see default_model)
  bool words_typed = false;  ///< whether `words` came from the command line, not the default
  bool dry_run = false;      ///< --dry-run: show the requests instead of sending them
  std::optional<RenderMode> render;  ///< --render; absent when not given
  /// -o/--option NAME=VALUE, in the order typed; checked by the parse (options/options.hpp).
  std::vector<std::string> options;
};
enum class Shell { bash, zsh, fish };
struct Completions {
  Shell shell = Shell::bash;
};
using Commands = std::variant<Grimoires, Cast, Completions>;

struct Cli {
  std::optional<std::string> config;
  Commands command;
};

/// Either the parsed command line, or the exit status of a parse that ended the program (help and
/// version: 0, usage errors: 2) after printing what it had to.
using ParseOutcome = std::variant<Cli, int>;

/// Parses the process arguments against the command tree.
ParseOutcome parse_cli(int argc, const char* const* argv);

/// What the value of an argument can be completed with.
enum class ValueKind { none, file, grimoire, words };

/// One option or positional argument of a command, as the completion scripts see it.
struct ArgumentInfo {
  std::vector<std::string> flags;  ///< "-n", "--name"; empty for a positional argument
  std::string value_name;          ///< empty for a flag that takes no value
  std::string help;                ///< first line of its help text, if any
  ValueKind kind = ValueKind::none;
  std::vector<std::string> values;  ///< the candidates when kind is words
  bool repeats = false;             ///< takes more than one value (WORDS, help's COMMAND)
};

/// One command of the tree with everything below it.
struct CommandInfo {
  std::string name;
  std::vector<std::string> aliases;
  std::string about;  ///< first line of its about text
  std::vector<ArgumentInfo> arguments;
  std::vector<CommandInfo> commands;
};

/// The whole command tree, rooted at "brolt", read from the same declarations the parser uses.
CommandInfo command_tree();

}  // namespace brolt
