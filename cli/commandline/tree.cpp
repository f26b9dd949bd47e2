// The command tree, declared with CLI11: each option bound to a plain variable of `CommandTree`,
// which `to_cli` copies out after a parse, applying the defaults of what was not given. The same
// declarations are read back into `CommandInfo` for the completion scripts and the manual page.
//
// Two CLI11 details the tree relies on: a subcommand name is only recognised while its parent
// still has room for a subcommand (the root and `grimoires` take at most one), so `cast help` or
// `cast grimoires` are words, not commands; and options a subcommand does not declare do not fall
// through to its parent, so `cast -c FILE` and `cast -V` are unexpected arguments.

#include "commandline/tree.hpp"

#include <algorithm>

#include "backend/backends.hpp"
#include "grimoire/store.hpp"
#include "options/options.hpp"
#include "settings/config.hpp"
#include "version.hpp"

namespace brolt::commandline {
namespace {

// Given to the root app as its description; command_info keeps only its first line.
constexpr std::string_view about =
    "Brolt is a toolkit for dead-simple usage out of the box promts and llms in your project and "
    "command line.";
// Shared by the root's `help` and by `grimoires help`, so both describe themselves alike.
constexpr std::string_view help_about = "Print the help of this command or of the given command";
// Used twice: as the default shown for --name and as the value to_cli fills in when --name was not
// given, so what the help shows is what runs.
constexpr std::string_view default_name = default_grimoire_name;
// Like default_name, shown as the default of WORDS and put in by to_cli when no word was typed,
// before or after "--".
constexpr std::string_view default_words = "why is the sky blue?";
// Only shown in the help: to_cli sets stream to true on its own when --stream is absent, so
// changing this string changes the help alone.
constexpr std::string_view default_stream = "true";

/// What a --model value may begin with, for completion: each back end's selector, sorted.
std::vector<std::string> model_beginnings() {
  // Sorted so the completion candidates keep one order whatever order services() lists the back
  // ends in.
  std::vector<std::string> words;
  for (const std::string_view beginning : selector_beginnings()) words.emplace_back(beginning);
  std::sort(words.begin(), words.end());
  return words;
}

/// The help of -o/--option: the standard names and the back ends' prefixes.
std::string option_help() {
  // Example: standard names A and B and one prefix p give "A, B, or a back end's own (pNAME)".
  std::string names;
  for (const options::Standard& s : options::standard())
    names += (names.empty() ? "" : ", ") + std::string(s.name);
  std::string prefixes;
  for (const std::string_view p : option_prefixes())
    prefixes += (prefixes.empty() ? "" : ", ") + std::string(p) + "NAME";
  return "A generation option, repeatable: " + names + ", or a back end's own (" + prefixes + ")";
}

// A positional gets only a value name. A flag or option gets its short names, then its long ones,
// and a value name only when it takes a value, so --dry-run has none.
ArgumentInfo argument_info(const CommandTree& tree, const CLI::Option* o) {
  ArgumentInfo info;
  if (o->get_positional()) {
    info.value_name = o->get_type_name();
  } else {
    for (const std::string& s : o->get_snames()) info.flags.push_back("-" + s);
    for (const std::string& l : o->get_lnames()) info.flags.push_back("--" + l);
    if (o->get_type_size_max() > 0) info.value_name = o->get_type_name();
  }
  info.help = first_line(o->get_description());
  info.repeats = is_list(o);
  // Only options registered through choose or complete are in `values`; any other keeps the kind
  // none and no candidates.
  if (auto found = tree.values.find(o); found != tree.values.end()) {
    info.kind = found->second.kind;
    info.values = found->second.words;
  }
  return info;
}

// Recursive: positionals first, then the command's own options with help and version last, then
// each subcommand with its own subtree.
CommandInfo command_info(const CommandTree& tree, const CLI::App* app) {
  CommandInfo info{app->get_name(), app->get_aliases(), first_line(app->get_description()), {}, {}};
  for (const CLI::Option* p : positionals(app)) info.arguments.push_back(argument_info(tree, p));
  for (const CLI::Option* o : flags_and_options(app))
    info.arguments.push_back(argument_info(tree, o));
  for (const CLI::App* sub : commands(app)) info.commands.push_back(command_info(tree, sub));
  return info;
}

}  // namespace

// BROLT_VERSION is pasted in at compile time; the text ends in a line feed. It is used both by the
// version flag and by parse_cli's shortcut for a lone -V.
const std::string_view version_text = "brolt " BROLT_VERSION "\n";

/// "a, b, c".
std::string listed(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) text += (text.empty() ? "" : ", ") + v;
  return text;
}

/// Accepts exactly one of `possible` and names them otherwise.
CLI::Validator one_of(std::vector<std::string> possible) {
  // CLI11 takes an empty returned string as acceptance and any other as the error message.
  // Example: possible {"true", "false"} and value "yes" give "invalid value 'yes' [possible
  // values: true, false]".
  return CLI::Validator(
      [possible](std::string& value) -> std::string {
        if (std::find(possible.begin(), possible.end(), value) != possible.end()) return {};
        return "invalid value '" + value + "' [possible values: " + listed(possible) + "]";
      },
      "", "");
}

namespace {

/// Refuses a --model value that is a back end's prefix with nothing after it ("openai/").
CLI::Validator model_selector() {
  // Only back ends matched by prefix are checked, and only for a value equal to the bare selector;
  // the selector followed by a model name passes.
  return CLI::Validator(
      [](std::string& value) -> std::string {
        for (const BackEnd* row : services())
          if (row->match == BackEnd::Match::prefix && value == row->selector)
            return "invalid value '" + value + "' [no model name after '" +
                   std::string(row->selector) + "': use " + std::string(row->shown) + "]";
        return {};
      },
      "", "");
}

}  // namespace

CommandTree::CommandTree(std::string program) : root(std::string(about), std::move(program)) {
  root.set_help_flag("-h,--help", "Print help");
  root.set_version_flag("-V,--version", std::string(version_text), "Print version");
  // complete records the value kind in `values`, which the completion scripts read through
  // argument_info.
  complete(root.add_option("-c,--config", config,
                           "Read the settings from this file alone (.toml, .yaml, .yml or .json)")
               ->type_name("CONFIG"),
           ValueKind::file);

  // Declared in the same order that commands() and command_info later list them.
  grimoires = root.add_subcommand("grimoires", "List of available grimoires");
  add = grimoires->add_subcommand(
      "add", "Add new grimoire from a local file.\nGrimoire is a text md file.");
  complete(add->add_option("GRIMOIRE", add_grimoire)->type_name("GRIMOIRE")->required(),
           ValueKind::file);
  list = grimoires->add_subcommand("list", "Show a list of available grimoires.");
  list->add_flag("-l,--long", long_listing, "Show the title and description of each grimoire")
      ->disable_flag_override();
  explain = grimoires->add_subcommand("explain", "Explain how the grimoire works.");
  complete(explain->add_option("GRIMOIRE", explain_grimoire)->type_name("GRIMOIRE")->required(),
           ValueKind::grimoire);
  remove = grimoires->add_subcommand("remove", "Remove a grimoire from the store.");
  // The alias is also offered by names_in as a "did you mean" candidate.
  remove->alias("rm");
  complete(remove->add_option("GRIMOIRE", remove_grimoire)->type_name("GRIMOIRE")->required(),
           ValueKind::grimoire);
  grimoires_help = grimoires->add_subcommand("help", std::string(help_about));
  // complete_topic reads the parent's subcommands now, so only add, list, explain and remove,
  // declared above, become topic candidates; any subcommand declared later would be left out.
  complete_topic(grimoires_help,
                 grimoires_help->add_option("COMMAND", grimoires_help_topic)->type_name("COMMAND"));
  // Zero or one: `brolt grimoires` alone parses, and to_cli then keeps Grimoires' default command.
  grimoires->require_subcommand(0, 1);

  cast = root.add_subcommand("cast", "Send a grimoire and your words to a model, print the answer");
  complete(cast->add_option("-n,--name", name, "The grimoire to cast")
               ->type_name("NAME")
               ->default_str(std::string(default_name)),
           ValueKind::grimoire);
  cast->add_option("WORDS", words)->type_name("WORDS")->default_str(std::string(default_words));
  choose(cast->add_option("--stream", stream,
                          "Print the answer as it arrives (true) or once it is whole (false)")
             ->type_name("STREAM")
             ->default_str(std::string(default_stream)),
         {"true", "false"});
  complete(cast->add_option("-m,--model", model,
                            "The model: " + known_selectors() +
                                "; without it, the grimoire's or the settings' model")
               ->type_name("MODEL")
               ->default_str(std::string(default_model))
               ->check(model_selector()),
           ValueKind::words, model_beginnings());
  // With overrides disabled, `--dry-run=true` raises ArgumentMismatch, which usage_message turns
  // into "takes no value".
  cast->add_flag("--dry-run", dry_run, "Print the requests instead of sending them")
      ->disable_flag_override();
  choose(cast->add_option("--render", render,
                          "Show the answer as rendered Markdown: auto (on a terminal whose TERM is "
                          "not dumb), always or never")
             ->type_name("WHEN")
             ->default_str("auto"),
         {"auto", "always", "never"});
  // Each -o takes exactly one value, so in `-o a=1 b=2` the b=2 goes to WORDS; TakeAll keeps every
  // repeat in the order typed.
  cast->add_option("-o,--option", options, option_help())
      ->type_name("NAME=VALUE")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  completions = root.add_subcommand("completions", "Print a completion script for a shell");
  choose(completions->add_option("SHELL", shell)->type_name("SHELL")->required(),
         {"bash", "zsh", "fish"});

  help = root.add_subcommand("help", std::string(help_about));
  complete_topic(help, help->add_option("COMMAND", help_topic)->type_name("COMMAND"));

  // The root's help flag was set at the top; each subcommand gets its own so that asked_for_help
  // can find the command it was given on.
  for (CLI::App* app :
       {grimoires, add, list, explain, remove, grimoires_help, cast, completions, help})
    app->set_help_flag("-h,--help", "Print help");
  // Exactly one command: none at all is a RequiredError, which usage_message reports with the
  // root's names.
  root.require_subcommand(1, 1);
}

Cli CommandTree::to_cli(std::vector<std::string> tail) const {
  // Checked by count rather than by emptiness, so `-c ""` still yields a config.
  Cli cli{.config = std::nullopt, .command = Grimoires{}};
  if (root.get_option("--config")->count() > 0) cli.config = config;
  // Only grimoires and completions are tested; anything else is taken as cast, because parse_cli
  // has already returned for both help commands.
  if (grimoires->parsed()) {
    Grimoires g;
    if (add->parsed()) g.command = Add{add_grimoire};
    if (list->parsed()) g.command = List{long_listing};
    if (explain->parsed()) g.command = Explain{explain_grimoire};
    if (remove->parsed()) g.command = Remove{remove_grimoire};
    cli.command = std::move(g);
  } else if (completions->parsed()) {
    // The shell was already limited to bash, zsh or fish by choose, so bash serves as the last
    // branch.
    cli.command = Completions{shell == "zsh"    ? Shell::zsh
                              : shell == "fish" ? Shell::fish
                                                : Shell::bash};
  } else {
    Cast c;
    // --name "" stays empty; only a missing --name takes the default.
    c.name = cast->get_option("--name")->count() > 0 ? name : std::string(default_name);
    c.words = words;
    // Example: `cast a -- -b` gives words {"a"} and tail {"-b"}, so c.words is {"a", "-b"}.
    c.words.insert(c.words.end(), tail.begin(), tail.end());
    // Set before the default is added, so not_utf8 checks only words that were really typed.
    c.words_typed = !c.words.empty();
    if (c.words.empty()) c.words.emplace_back(default_words);
    c.stream = cast->get_option("--stream")->count() > 0 ? stream == "true" : true;
    if (cast->get_option("--model")->count() > 0) c.model = model;
    c.dry_run = dry_run;
    // Left unset when --render is absent; any value that is neither always nor never reads as
    // automatic.
    if (cast->get_option("--render")->count() > 0)
      c.render = render == "always"  ? RenderMode::always
                 : render == "never" ? RenderMode::never
                                     : RenderMode::automatic;
    c.options = options;
    cli.command = std::move(c);
  }
  return cli;
}

/// "brolt grimoires add": the names from the root down to `app`.
std::string command_path(const CLI::App* app) {
  // Walks up through the parents, so the first name is the program name the root was built with.
  std::string path = app->get_name();
  for (const CLI::App* p = app->get_parent(); p != nullptr; p = p->get_parent())
    path = p->get_name() + " " + path;
  return path;
}

std::vector<const CLI::Option*> positionals(const CLI::App* app) {
  return app->get_options([](const CLI::Option* o) { return o->get_positional(); });
}

std::vector<const CLI::Option*> flags_and_options(const CLI::App* app) {
  auto opts = app->get_options([](const CLI::Option* o) { return o->nonpositional(); });
  // The command's own options first, then help and version.
  std::stable_partition(opts.begin(), opts.end(), [app](const CLI::Option* o) {
    return o != app->get_help_ptr() && o != app->get_version_ptr();
  });
  return opts;
}

std::vector<const CLI::App*> commands(const CLI::App* app) {
  // Every subcommand, the help commands included, in declaration order.
  return app->get_subcommands([](const CLI::App*) { return true; });
}

// Options bound to vectors, such as WORDS, report more than one item; argument_info stores this as
// `repeats`.
bool is_list(const CLI::Option* o) { return o->get_items_expected_max() > 1; }

// Without a line feed, find returns npos and the whole text is kept.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace brolt::commandline

namespace brolt {

CommandInfo command_tree() {
  // Built with "brolt" rather than argv[0], so the completion scripts and the manual page always
  // name the program alike.
  const commandline::CommandTree tree("brolt");
  return commandline::command_info(tree, &tree.root);
}

}  // namespace brolt
