// The run: settings, the first-run notice, then the command.
//
// How it works: the settings are loaded once (a file that cannot be loaded is named on standard
// error; a cast then stops there, sending nothing, and the other commands go on with the defaults
// in place of every file); the store is checked before any command prints,
// so the notice always comes first on standard output; then the command is served and its outcome
// handed back to main. Creating the store is not the notice's business: the first command that
// needs the store's path creates it. `completions` is served before all of that: its output is a
// script meant to be saved as it is, so nothing else may be printed with it.

#include "driver.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "cast.hpp"
#include "completion/completions.hpp"
#include "grimoire/commands.hpp"
#include "grimoire/store.hpp"
#include "logging.hpp"
#include "output.hpp"
#include "settings/config.hpp"

namespace brolt {
namespace {

/// The four lines of the first-run notice.
std::string first_run_notice() {
  return "---\n"
         "No any grimoires yet. It's ok, we are creating for you one.\n"
         "Your first grimoire is " +
         std::string(default_grimoire_name) +
         ". Sounds anything like a Hyrule's tale\n"
         "---\n";
}

/// The last line of a cast whose settings could not all be used.
constexpr std::string_view nothing_sent = "Nothing sent: fix or move the settings file above";

/// The settings, or none when a file could not be loaded: each such file is named on standard
/// error, one line each.
std::optional<Config> load_settings(const std::optional<std::string>& path) {
  std::optional<std::filesystem::path> file;
  if (path) file = std::filesystem::path(*path);
  SettingsLoad loaded = Config::load(file);
  for (const std::string& note : loaded.notes) log_settings(note);
  std::string lines;
  for (const SettingsProblem& problem : loaded.problems) lines += problem.line();
  if (!lines.empty()) out::error(lines);
  return std::move(loaded.config);
}

Outcome serve(const Grimoires& command) {
  if (!command.command) return list_grimoires();
  if (const auto* add = std::get_if<Add>(&*command.command)) return add_grimoire(add->grimoire);
  if (const auto* explain = std::get_if<Explain>(&*command.command))
    return explain_grimoire(explain->grimoire);
  if (const auto* remove = std::get_if<Remove>(&*command.command))
    return remove_grimoire(remove->grimoire);
  if (const auto* list = std::get_if<List>(&*command.command); list && list->long_listing)
    return list_grimoires_long();
  return list_grimoires();
}

}  // namespace

boost::asio::awaitable<Outcome> run(Cli cli) {
  if (const auto* completions = std::get_if<Completions>(&cli.command)) {
    out::write(completion_script(completions->shell, command_tree()));
    co_return Outcome{};
  }
  std::optional<Config> loaded = load_settings(cli.config);
  auto* cast_args = std::get_if<Cast>(&cli.command);
  // The defaults would send a cast to the built-in addresses with the environment's keys, where
  // the file that failed may have pointed elsewhere: a cast goes nowhere until it is fixed.
  if (!loaded && cast_args) co_return CommandError{std::string(nothing_sent)};
  const Config config = loaded ? std::move(*loaded) : Config::defaults();
  if (!has_any_grimoires()) out::write(first_run_notice());
  if (cast_args) co_return co_await cast(std::move(*cast_args), config);
  co_return serve(std::get<Grimoires>(cli.command));
}

}  // namespace brolt
