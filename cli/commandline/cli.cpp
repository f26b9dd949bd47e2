// The command tree, declared with CLI11 and read back into `Cli`.
//
// How it works: `Tree` builds the CLI11 apps once, each option bound to a plain variable. The parse
// either fills those variables (then `to_cli` copies them out, applying the defaults of what was
// not given) or throws one of CLI11's exceptions, which `parse_cli` turns into output and an exit
// status: help and version on standard output with 0, usage errors on standard error with 2.
// Help and usage texts are rendered here from the tree itself (names, value names, defaults,
// possible values), so what the help shows and what the parser accepts cannot drift apart.
// The `help` commands are ordinary subcommands whose topic words are looked up after the parse.
//
// Two CLI11 details the tree relies on: a subcommand name is only recognised while its parent
// still has room for a subcommand (the root and `grimoires` take at most one), so `cast help` or
// `cast grimoires` are words, not commands; and options a subcommand does not declare do not fall
// through to its parent, so `cast -c FILE` and `cast -V` are unexpected arguments.

#include "commandline/cli.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <string_view>

#include "commandline/suggest.hpp"
#include "output.hpp"
#include "text/utf8.hpp"

namespace brolt {
namespace {

constexpr std::string_view about =
    "Brolt is a toolkit for dead-simple usage out of the box promts and llms in your project and "
    "command line.";
constexpr std::string_view version_text = "brolt 0.1.1\n";
constexpr std::string_view help_about = "Print the help of this command or of the given command";
/// The end of the root help: where the settings come from.
constexpr std::string_view root_help_end =
    "\n"
    "Settings:\n"
    "  Read from brolt.toml, brolt.yaml and brolt.json, each looked up from the working\n"
    "  directory upwards, then config.toml, config.yml and config.json in ~/.config/brolt\n"
    "  ($XDG_CONFIG_HOME/brolt), later files overriding earlier ones; or from the one file\n"
    "  given with -c/--config. GIGACHAT_AUTH_TOKEN is the GigaChat credential when no file\n"
    "  sets giga.auth_token. A file that cannot be used is named on standard error and\n"
    "  ignored. Every key is listed in the README.\n";

constexpr std::string_view default_name = "zelda_talk";
constexpr std::string_view default_words = "why is the sky blue?";
constexpr std::string_view default_stream = "true";

constexpr int usage_status = 2;

/// "a, b, c".
std::string listed(const std::vector<std::string>& values) {
  std::string text;
  for (const std::string& v : values) text += (text.empty() ? "" : ", ") + v;
  return text;
}

/// Accepts exactly one of `possible` and names them otherwise.
CLI::Validator one_of(std::vector<std::string> possible) {
  return CLI::Validator(
      [possible](std::string& value) -> std::string {
        if (std::find(possible.begin(), possible.end(), value) != possible.end()) return {};
        return "invalid value '" + value + "' [possible values: " + listed(possible) + "]";
      },
      "", "");
}

/// What an option's value may be: its kind for the completion scripts, and the candidates;
/// `strict` when the parser accepts nothing else (the help then lists them).
struct Values {
  ValueKind kind = ValueKind::none;
  std::vector<std::string> words;
  bool strict = false;
};

struct Tree {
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

  explicit Tree(std::string program) : root(std::string(about), std::move(program)) {
    root.set_help_flag("-h,--help", "Print help");
    root.set_version_flag("-V,--version", std::string(version_text), "Print version");
    complete(root.add_option("-c,--config", config)->type_name("CONFIG"), ValueKind::file);

    grimoires = root.add_subcommand("grimoires", "List of available grimoires");
    add = grimoires->add_subcommand(
        "add", "Add new grimoire from the local folder.\nGrimoire is a text md file.");
    complete(add->add_option("GRIMOIRE", add_grimoire)->type_name("GRIMOIRE")->required(),
             ValueKind::file);
    list = grimoires->add_subcommand("list", "Show a list of available grimoires.");
    list->add_flag("-l,--long", long_listing, "Show the title and description of each grimoire")
        ->disable_flag_override();
    explain = grimoires->add_subcommand("explain", "Explain how the grimoire works.");
    complete(explain->add_option("GRIMOIRE", explain_grimoire)->type_name("GRIMOIRE")->required(),
             ValueKind::grimoire);
    remove = grimoires->add_subcommand("remove", "Remove a grimoire from the store.");
    remove->alias("rm");
    complete(remove->add_option("GRIMOIRE", remove_grimoire)->type_name("GRIMOIRE")->required(),
             ValueKind::grimoire);
    grimoires_help = grimoires->add_subcommand("help", std::string(help_about));
    complete_topic(
        grimoires_help,
        grimoires_help->add_option("COMMAND", grimoires_help_topic)->type_name("COMMAND"));
    grimoires->require_subcommand(0, 1);

    cast = root.add_subcommand("cast", "");
    complete(cast->add_option("-n,--name", name)
                 ->type_name("NAME")
                 ->default_str(std::string(default_name)),
             ValueKind::grimoire);
    cast->add_option("WORDS", words)->type_name("WORDS")->default_str(std::string(default_words));
    choose(cast->add_option("--stream", stream)
               ->type_name("STREAM")
               ->default_str(std::string(default_stream)),
           {"true", "false"});
    complete(cast->add_option("-m,--model", model)
                 ->type_name("MODEL")
                 ->default_str(std::string(default_model)),
             ValueKind::words, {"giga", "ollama/"});
    cast->add_flag("--dry-run", dry_run, "Print the requests instead of sending them")
        ->disable_flag_override();

    completions = root.add_subcommand("completions", "Print a completion script for a shell");
    choose(completions->add_option("SHELL", shell)->type_name("SHELL")->required(),
           {"bash", "zsh", "fish"});

    help = root.add_subcommand("help", std::string(help_about));
    complete_topic(help, help->add_option("COMMAND", help_topic)->type_name("COMMAND"));

    for (CLI::App* app :
         {grimoires, add, list, explain, remove, grimoires_help, cast, completions, help})
      app->set_help_flag("-h,--help", "Print help");
    root.require_subcommand(1, 1);
  }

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

  /// `tail`: the words that followed "--".
  Cli to_cli(std::vector<std::string> tail) const {
    Cli cli{.config = std::nullopt, .command = Grimoires{}};
    if (root.get_option("--config")->count() > 0) cli.config = config;
    if (grimoires->parsed()) {
      Grimoires g;
      if (add->parsed()) g.command = Add{add_grimoire};
      if (list->parsed()) g.command = List{long_listing};
      if (explain->parsed()) g.command = Explain{explain_grimoire};
      if (remove->parsed()) g.command = Remove{remove_grimoire};
      cli.command = std::move(g);
    } else if (completions->parsed()) {
      cli.command = Completions{shell == "zsh"    ? Shell::zsh
                                : shell == "fish" ? Shell::fish
                                                  : Shell::bash};
    } else {
      Cast c;
      c.name = cast->get_option("--name")->count() > 0 ? name : std::string(default_name);
      c.words = words;
      c.words.insert(c.words.end(), tail.begin(), tail.end());
      c.words_typed = !c.words.empty();
      if (c.words.empty()) c.words.emplace_back(default_words);
      c.stream = cast->get_option("--stream")->count() > 0 ? stream == "true" : true;
      if (cast->get_option("--model")->count() > 0) c.model = model;
      c.dry_run = dry_run;
      cli.command = std::move(c);
    }
    return cli;
  }
};

/// "brolt grimoires add": the names from the root down to `app`.
std::string command_path(const CLI::App* app) {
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
  return app->get_subcommands([](const CLI::App*) { return true; });
}

bool is_list(const CLI::Option* o) { return o->get_items_expected_max() > 1; }

std::string usage_line(const CLI::App* app) {
  std::string line = "Usage: " + command_path(app);
  if (!flags_and_options(app).empty()) line += " [OPTIONS]";
  for (const CLI::Option* p : positionals(app)) {
    std::string name = p->get_type_name();
    line += p->get_required() ? " " + name : " [" + name + "]";
    if (is_list(p)) line += "...";
  }
  if (!commands(app).empty())
    line += app->get_require_subcommand_min() > 0 ? " COMMAND" : " [COMMAND]";
  return line + "\n";
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

/// Rows of two columns, the second aligned two spaces after the widest first.
std::string section(std::string_view title,
                    const std::vector<std::pair<std::string, std::string>>& rows) {
  if (rows.empty()) return {};
  std::size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  std::string text = "\n" + std::string(title) + ":\n";
  for (const auto& [left, right] : rows) {
    text += "  " + left;
    if (!right.empty()) text += std::string(width - left.size() + 2, ' ') + right;
    text += "\n";
  }
  return text;
}

std::string details(const Tree& tree, const CLI::Option* o) {
  std::string text = o->get_description();
  auto add = [&text](const std::string& part) { text += (text.empty() ? "" : " ") + part; };
  if (!o->get_default_str().empty()) add("[default: " + o->get_default_str() + "]");
  auto found = tree.values.find(o);
  if (found != tree.values.end() && found->second.strict)
    add("[possible values: " + listed(found->second.words) + "]");
  return text;
}

/// A command's line in its parent's help: its about text and its other names.
std::string summary(const CLI::App* app) {
  std::string text = first_line(app->get_description());
  if (!app->get_aliases().empty())
    text += (text.empty() ? "" : " ") + ("[aliases: " + listed(app->get_aliases()) + "]");
  return text;
}

std::string help_text(const Tree& tree, const CLI::App* app) {
  std::string text;
  if (!app->get_description().empty()) text += app->get_description() + "\n\n";
  text += usage_line(app);

  std::vector<std::pair<std::string, std::string>> rows;
  for (const CLI::Option* p : positionals(app))
    rows.emplace_back(p->get_type_name() + (is_list(p) ? "..." : ""), details(tree, p));
  text += section("Arguments", rows);

  rows.clear();
  for (const CLI::Option* o : flags_and_options(app)) {
    std::string left = o->get_snames().empty() ? "    " : "-" + o->get_snames().front() + ", ";
    left += "--" + o->get_lnames().front();
    if (o->get_type_size_max() > 0) left += " " + o->get_type_name();
    rows.emplace_back(std::move(left), details(tree, o));
  }
  text += section("Options", rows);

  rows.clear();
  for (const CLI::App* sub : commands(app)) rows.emplace_back(sub->get_name(), summary(sub));
  text += section("Commands", rows);
  if (app->get_parent() == nullptr) text += root_help_end;
  return text;
}

int usage_error(const CLI::App* app, const std::string& message) {
  out::error("error: " + message + "\n\n" + usage_line(app) + "\nFor more information, run '" +
             command_path(app) + " --help'.\n");
  return usage_status;
}

/// Serves `help [COMMAND]...`: the help of the command the topic words name, under `from`.
int serve_help(const Tree& tree, const CLI::App* help, const std::vector<std::string>& topic) {
  const CLI::App* app = help->get_parent();
  for (const std::string& word : topic) {
    const CLI::App* next = nullptr;
    for (const CLI::App* sub : commands(app))
      if (sub->check_name(word)) next = sub;
    if (next == nullptr)
      return usage_error(help,
                         "unrecognized command '" + word + "' under '" + command_path(app) + "'");
    app = next;
  }
  out::write(help_text(tree, app));
  return 0;
}

/// The names of `app`'s options ("-n", "--name", ...) and, with `with_commands`, of its commands.
std::vector<std::string> names_in(const CLI::App* app, bool with_commands) {
  std::vector<std::string> names;
  for (const CLI::Option* o : flags_and_options(app)) {
    for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
    for (const std::string& s : o->get_snames()) names.push_back("-" + s);
  }
  if (with_commands)
    for (const CLI::App* sub : commands(app)) {
      names.push_back(sub->get_name());
      for (const std::string& alias : sub->get_aliases()) names.push_back(alias);
    }
  return names;
}

/// " (did you mean 'x'?)" for the name of `names` closest to `typed`, or nothing.
std::string did_you_mean(std::string_view typed, const std::vector<std::string>& names) {
  auto best = closest(typed.substr(0, typed.find('=')), names);
  return best ? " (did you mean '" + *best + "'?)" : std::string();
}

bool is_dash_word(const std::string& arg) { return arg.size() > 1 && arg.front() == '-'; }

bool is_config_option(const std::string& arg) {
  return arg == "-c" || arg == "--config" || arg.starts_with("--config=") ||
         (arg.starts_with("-c") && !arg.starts_with("--"));
}

/// The hint for -c/--config written after the command word, as the user should have typed it.
std::string config_hint(const CLI::App* app, const std::vector<std::string>& args) {
  std::string value = "FILE";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if ((args[i] == "-c" || args[i] == "--config") && i + 1 < args.size()) value = args[i + 1];
    if (args[i].starts_with("--config=")) value = args[i].substr(9);
  }
  const CLI::App* root = app;
  while (root->get_parent() != nullptr) root = root->get_parent();
  std::string words = command_path(app).substr(root->get_name().size());
  return " (-c/--config goes before the command word: '" + root->get_name() + " -c " + value +
         words + " ...')";
}

/// Clearer words than CLI11's for the usage errors people meet most; `app` becomes the command
/// the error is about. Unknown names get the closest known one as a suggestion.
std::string usage_message(const CLI::App*& app, const CLI::ParseError& e,
                          const std::vector<std::string>& args) {
  bool has_commands = !commands(app).empty() && app->get_subcommands().empty();
  if (has_commands) {
    std::vector<std::string> left = app->remaining();
    if (!left.empty() && !left.front().empty() && left.front().front() != '-')
      return "unrecognized command '" + left.front() + "'" +
             did_you_mean(left.front(), names_in(app, true));
    if (!left.empty() && is_dash_word(left.front()) &&
        dynamic_cast<const CLI::RequiredError*>(&e) != nullptr)
      return "The following argument was not expected: " + left.front() +
             did_you_mean(left.front(), names_in(app, false));
  }
  if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
    // A required value that starts with a dash was read as an option.
    for (const std::string& a : app->remaining())
      if (is_dash_word(a) && !positionals(app).empty())
        return "The following argument was not expected: " + a + " (a " +
               positionals(app).front()->get_type_name() +
               " that starts with '-' goes after '--': '" + command_path(app) + " -- " + a + "')";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    const std::string what = e.what();
    const std::string override_text = " was given a disallowed flag override";
    if (what.ends_with(override_text))
      return "the flag '--" + what.substr(0, what.size() - override_text.size()) +
             "' takes no value";
    for (const CLI::App* a = app; a != nullptr; a = a->get_parent())
      for (const CLI::Option* o : flags_and_options(a))
        if (o->get_items_expected_max() == 1 && o->count() > 1) {
          app = a;
          return "the option '" + o->get_name() + "' cannot be given more than once";
        }
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
    // CLI11 lists them command by command; list them in the order they were typed.
    const CLI::App* root = app;
    while (root->get_parent() != nullptr) root = root->get_parent();
    std::vector<std::string> left = root->remaining(true);
    auto position = [&args](const std::string& a) {
      return std::find(args.begin(), args.end(), a);
    };
    std::stable_sort(left.begin(), left.end(), [&](const std::string& a, const std::string& b) {
      return position(a) < position(b);
    });
    std::string text = left.size() == 1 ? "The following argument was not expected:"
                                        : "The following arguments were not expected:";
    for (const std::string& a : left) text += " " + a;
    if (left.empty()) return e.what();
    if (app != root && std::any_of(left.begin(), left.end(), is_config_option))
      return text + config_hint(app, args);
    if (left.size() == 1 && is_dash_word(left.front()))
      return text + did_you_mean(left.front(), names_in(app, false));
    return text;
  }
  return e.what();
}

/// Takes the words after a "--" that follows `cast` out of `args`, so that they are words
/// whatever they look like. (CLI11 honours "--" inside a subcommand only while the subcommand
/// still waits for a positional value, that is, before the first word.)
std::vector<std::string> split_cast_tail(std::vector<std::string>& args) {
  std::size_t i = 0;
  // The root's options stand before the command word; only -c/--config takes a separate value.
  while (i < args.size() && args[i].size() > 1 && args[i].front() == '-' && args[i] != "--")
    i += (args[i] == "-c" || args[i] == "--config") ? 2 : 1;
  if (i >= args.size() || args[i] != "cast") return {};
  auto mark = std::find(args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end(), "--");
  if (mark == args.end()) return {};
  std::vector<std::string> tail(mark + 1, args.end());
  args.erase(mark, args.end());
  return tail;
}

std::string program_name(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr || *argv[0] == '\0') return "brolt";
  std::string_view path = argv[0];
  std::size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return base.empty() ? "brolt" : std::string(base);
}

ArgumentInfo argument_info(const Tree& tree, const CLI::Option* o) {
  ArgumentInfo info;
  if (o->get_positional()) {
    info.value_name = o->get_type_name();
  } else {
    for (const std::string& s : o->get_snames()) info.flags.push_back("-" + s);
    for (const std::string& l : o->get_lnames()) info.flags.push_back("--" + l);
    if (o->get_type_size_max() > 0) info.value_name = o->get_type_name();
  }
  info.help = first_line(o->get_description());
  if (auto found = tree.values.find(o); found != tree.values.end()) {
    info.kind = found->second.kind;
    info.values = found->second.words;
  }
  return info;
}

/// What of a cast's texts is not UTF-8 (they go into JSON requests, which must be): the argument
/// and the offset of the first bad byte in it. Paths (--config, the file to add) may hold any
/// bytes, as Linux paths do.
std::optional<std::string> not_utf8(const Cli& cli) {
  const Cast* cast = std::get_if<Cast>(&cli.command);
  if (cast == nullptr) return std::nullopt;
  const auto check = [](std::string_view value,
                        const std::string& what) -> std::optional<std::string> {
    if (auto at = text::first_invalid_utf8(value))
      return "invalid UTF-8 in " + what + " at byte offset " + std::to_string(*at);
    return std::nullopt;
  };
  if (cast->name)
    if (auto bad = check(*cast->name, "the value of '--name'")) return bad;
  if (cast->model)
    if (auto bad = check(*cast->model, "the value of '--model'")) return bad;
  if (cast->words_typed) {
    for (std::size_t i = 0; i < cast->words.size(); ++i)
      if (auto bad = check(cast->words[i], "WORDS (word " + std::to_string(i + 1) + ")"))
        return bad;
  }
  return std::nullopt;
}

CommandInfo command_info(const Tree& tree, const CLI::App* app) {
  CommandInfo info{app->get_name(), app->get_aliases(), first_line(app->get_description()), {}, {}};
  for (const CLI::Option* p : positionals(app)) info.arguments.push_back(argument_info(tree, p));
  for (const CLI::Option* o : flags_and_options(app))
    info.arguments.push_back(argument_info(tree, o));
  for (const CLI::App* sub : commands(app)) info.commands.push_back(command_info(tree, sub));
  return info;
}

}  // namespace

CommandInfo command_tree() {
  const Tree tree("brolt");
  return command_info(tree, &tree.root);
}

ParseOutcome parse_cli(int argc, const char* const* argv) {
  // The version alone needs no tree: building it is most of what `brolt -V` would cost.
  if (argc == 2 &&
      (std::string_view(argv[1]) == "-V" || std::string_view(argv[1]) == "--version")) {
    out::write(version_text);
    return 0;
  }
  Tree tree(program_name(argc, argv));
  if (argc <= 1) {
    out::error(help_text(tree, &tree.root));
    return usage_status;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::vector<std::string> original = args;
  std::vector<std::string> tail = split_cast_tail(args);
  std::reverse(args.begin(), args.end());  // CLI11 takes the arguments last first
  try {
    tree.root.parse(args);
  } catch (const CLI::CallForVersion& v) {
    out::write(v.what());
    return 0;
  } catch (const CLI::CallForHelp&) {
    out::write(help_text(tree, tree.asked_for_help()));
    return 0;
  } catch (const CLI::ParseError& e) {
    const CLI::App* app = tree.reached();
    std::string message = usage_message(app, e, original);
    return usage_error(app, message);
  }
  if (tree.help->parsed()) return serve_help(tree, tree.help, tree.help_topic);
  if (tree.grimoires_help->parsed())
    return serve_help(tree, tree.grimoires_help, tree.grimoires_help_topic);
  Cli cli = tree.to_cli(std::move(tail));
  if (auto bad = not_utf8(cli)) return usage_error(tree.cast, *bad);
  return cli;
}

}  // namespace brolt
