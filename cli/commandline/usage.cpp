// Usage errors in plain words. An unknown command or option gets the nearest known name ("did
// you mean"), a -c/--config put after the command word gets the command line it should have been,
// and a value that starts with a dash gets the "--" that lets it through.

#include "commandline/usage.hpp"

#include <algorithm>
#include <string_view>

#include "commandline/suggest.hpp"

namespace brolt::commandline {
namespace {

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

}  // namespace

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
    // What stands before the command word was meant for the root: its usage and its names.
    if (app != root && !root->get_subcommands().empty()) {
      const CLI::App* command = root->get_subcommands().front();
      const auto word = std::find_if(args.begin(), args.end(),
                                     [&](const std::string& a) { return command->check_name(a); });
      std::vector<std::string> before;
      for (const std::string& a : left)
        if (position(a) < word) before.push_back(a);
      if (!before.empty()) {
        app = root;
        left = std::move(before);
      }
    }
    std::string text = left.size() == 1 ? "The following argument was not expected:"
                                        : "The following arguments were not expected:";
    for (const std::string& a : left) text += " " + a;
    if (left.empty()) return e.what();
    if (app != root && std::any_of(left.begin(), left.end(), is_config_option))
      return text + config_hint(app, args);
    // The first unknown option may be a typo of a known one.
    const auto option = std::find_if(left.begin(), left.end(), is_dash_word);
    if (option != left.end()) return text + did_you_mean(*option, names_in(app, false));
    return text;
  }
  return e.what();
}

}  // namespace brolt::commandline
