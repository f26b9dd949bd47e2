// Help texts: a usage line, then sections of two aligned columns (arguments, options, commands),
// each row's right side its help with the default and the possible values the tree declares.

#include "commandline/help.hpp"

#include <algorithm>
#include <string_view>

#include "output.hpp"
#include "services/service.hpp"

namespace brolt::commandline {
namespace {

/// The width the root help's "Settings:" paragraph is wrapped to, after its indent.
constexpr std::size_t settings_width = 86;

/// The paragraph of the root help's end: where the settings come from, and the variable each back
/// end's secret is read from when no file sets it.
std::string settings_paragraph() {
  std::string text =
      "Read from brolt.toml, brolt.yaml and brolt.json, each looked up from the working directory "
      "upwards, then config.toml, config.yml and config.json in ~/.config/brolt "
      "($XDG_CONFIG_HOME/brolt), later files overriding earlier ones; or from the one file given "
      "with -c/--config.";
  bool first = true;
  for (const Service* row : services()) {
    if (row->secret == nullptr) continue;
    const Secret& secret = *row->secret;
    text += first ? " " : ", ";
    text += std::string(secret.variable) + (first ? " is " : " ") + std::string(secret.described) +
            " when no file sets " + std::string(secret.key);
    first = false;
  }
  if (!first) text += ".";
  text +=
      " A file that cannot be used is named on standard error; a cast then sends nothing, other "
      "commands go on with the built-in defaults. Every key is listed in the README.";
  return text;
}

/// `paragraph` cut at spaces into lines of at most `width` characters, each indented by two.
std::string wrapped(std::string_view paragraph, std::size_t width) {
  std::string out;
  std::string line;
  while (!paragraph.empty()) {
    const std::size_t space = paragraph.find(' ');
    const std::string_view word = paragraph.substr(0, space);
    paragraph.remove_prefix(space == std::string_view::npos ? paragraph.size() : space + 1);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += "  " + line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) out += "  " + line + "\n";
  return out;
}

/// The end of the root help: where the settings come from.
std::string root_help_end() {
  return "\nSettings:\n" + wrapped(settings_paragraph(), settings_width);
}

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

std::string details(const CommandTree& tree, const CLI::Option* o) {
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

}  // namespace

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

std::string help_text(const CommandTree& tree, const CLI::App* app) {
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
  if (app->get_parent() == nullptr) text += root_help_end();
  return text;
}

int usage_error(const CLI::App* app, const std::string& message) {
  // One way of writing every message after "error: ": a small first letter ("The following
  // argument ..." of the parser becomes "the following argument ...").
  std::string text = message;
  // A word in capitals (GRIMOIRE, UTF-8) stays as it is.
  const auto capital = [&text](std::size_t i) { return text[i] >= 'A' && text[i] <= 'Z'; };
  if (text.size() > 1 && capital(0) && !capital(1))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  out::error("error: " + text + "\n\n" + usage_line(app) + "\nFor more information, run '" +
             command_path(app) + " --help'.\n");
  return usage_status;
}

/// Serves `help [COMMAND]...`: the help of the command the topic words name, under `from`.
int serve_help(const CommandTree& tree, const CLI::App* help,
               const std::vector<std::string>& topic) {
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

}  // namespace brolt::commandline
