#pragma once
// The parsed command line.

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brolt {

struct Add {
  std::string grimoire;
};
struct List {};
struct Explain {
  std::string grimoire;
};
using GrimoireCommands = std::variant<Add, List, Explain>;

struct Grimoires {
  std::optional<GrimoireCommands> command;
};
struct Cast {
  std::optional<std::string> name;
  std::vector<std::string> words;
  std::optional<bool> stream;
  std::string model;
};
using Commands = std::variant<Grimoires, Cast>;

struct Cli {
  std::optional<std::string> config;
  Commands command;
};

/// Either the parsed command line, or the exit status of a parse that ended the program (help and
/// version: 0, usage errors: 2) after printing what it had to.
using ParseOutcome = std::variant<Cli, int>;

/// Parses the process arguments against the command tree.
ParseOutcome parse_cli(int argc, const char* const* argv);

}  // namespace brolt
