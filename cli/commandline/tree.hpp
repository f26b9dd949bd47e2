#pragma once
// The command tree as CLI11 apps, shared by the parse, the help and usage texts and the tree the
// completion scripts and the manual page are checked against. Not part of the program's face:
// only the files of this room include it.

#include <CLI/CLI.hpp>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "commandline/cli.hpp"
#include "outcome.hpp"

namespace brolt::commandline {

/// What `-V` prints.
extern const std::string_view version_text;

/// "a, b, c".
std::string listed(const std::vector<std::string>& values);
/// Accepts exactly one of `possible` and names them otherwise.
CLI::Validator one_of(std::vector<std::string> possible);
/// "brolt grimoires add": the names from the root down to `app`.
std::string command_path(const CLI::App* app);
/// `app`'s positional arguments, in order.
std::vector<const CLI::Option*> positionals(const CLI::App* app);
/// `app`'s own flags and options, then help and version.
std::vector<const CLI::Option*> flags_and_options(const CLI::App* app);
/// `app`'s commands, in order.
std::vector<const CLI::App*> commands(const CLI::App* app);
/// Whether `o` takes a list of values.
bool is_list(const CLI::Option* o);
/// `text` up to its first line feed.
std::string first_line(const std::string& text);

/// What an option's value may be: its kind for the completion scripts, and the candidates;
/// `strict` when the parser accepts nothing else (the help then lists them).
struct Values {
  ValueKind kind = ValueKind::none;
  std::vector<std::string> words;
  bool strict = false;
};

/// The CLI11 apps of every command, and the variables that the parse fills.
struct CommandTree {
  CLI::App root;
  CLI::App* grimoires = nullptr;
  CLI::App* add = nullptr;
  CLI::App* list = nullptr;
  CLI::App* explain = nullptr;
  CLI::App* remove = nullptr;
  CLI::App* grimoires_help = nullptr;
  CLI::App* cast = nullptr;
  CLI::App* completions = nullptr;
  CLI::App* help = nullptr;
  std::map<const CLI::Option*, Values> values;

  std::string config;
  std::string add_grimoire;
  std::string explain_grimoire;
  std::string remove_grimoire;
  bool long_listing = false;
  std::vector<std::string> grimoires_help_topic;
  std::string name;
  std::vector<std::string> words;
  std::string stream;
  std::string model;
  bool dry_run = false;
  std::string render;
  std::vector<std::string> options;
  std::string shell;
  std::vector<std::string> help_topic;

  /// `option` takes only one of `possible`.
  CLI::Option* choose(CLI::Option* option, std::vector<std::string> possible) {
    option->check(one_of(possible));
    values[option] = {ValueKind::words, std::move(possible), true};
    return option;
  }
  /// `option`'s value is completed as `kind` (with `words` as the candidates).
  CLI::Option* complete(CLI::Option* option, ValueKind kind, std::vector<std::string> words = {}) {
    values[option] = {kind, std::move(words), false};
    return option;
  }
  /// The help command's topic is completed with the names of its siblings.
  void complete_topic(CLI::App* help_app, CLI::Option* topic) {
    std::vector<std::string> names;
    for (const CLI::App* sub :
         help_app->get_parent()->get_subcommands([](const CLI::App*) { return true; }))
      if (sub != help_app) names.push_back(sub->get_name());
    complete(topic, ValueKind::words, std::move(names));
  }

  explicit CommandTree(std::string program);

  /// The deepest command the parse reached (the root when it reached none).
  const CLI::App* reached() const {
    const CLI::App* app = &root;
    for (auto subs = app->get_subcommands(); !subs.empty(); subs = app->get_subcommands())
      app = subs.back();
    return app;
  }

  /// The command whose -h/--help was given: the first on the way down from the root.
  const CLI::App* asked_for_help() const {
    const CLI::App* app = &root;
    while (true) {
      const CLI::Option* flag = app->get_help_ptr();
      if (flag != nullptr && flag->count() > 0) return app;
      auto subs = app->get_subcommands();
      if (subs.empty()) return app;
      app = subs.back();
    }
  }

  /// The parsed command line; `tail`: the words that followed "--".
  Cli to_cli(std::vector<std::string> tail) const;
};

}  // namespace brolt::commandline
