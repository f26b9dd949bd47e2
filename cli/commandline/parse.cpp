// The parse: the process arguments against the command tree. The parse either fills the tree's
// variables (then `to_cli` copies them out) or throws one of CLI11's exceptions, turned here into
// output and an exit status: help and version on standard output with 0, usage errors on
// standard error with 2. The `help` commands are ordinary subcommands whose topic words are
// looked up after the parse.

#include <algorithm>
#include <string_view>

#include "backend/backends.hpp"
#include "commandline/cli.hpp"
#include "commandline/help.hpp"
#include "commandline/tree.hpp"
#include "commandline/usage.hpp"
#include "options/options.hpp"
#include "output.hpp"
#include "text/utf8.hpp"

namespace brolt {
namespace {

using namespace commandline;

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
  for (const std::string& option : cast->options)
    if (auto bad = check(option, "the value of '--option'")) return bad;
  if (cast->words_typed) {
    for (std::size_t i = 0; i < cast->words.size(); ++i)
      if (auto bad = check(cast->words[i], "WORDS (word " + std::to_string(i + 1) + ")"))
        return bad;
  }
  return std::nullopt;
}

/// The first fault of the -o/--option values: a value that is not NAME=VALUE, an unknown name,
/// a value the option does not take.
std::optional<std::string> bad_option(const Cli& cli) {
  const Cast* cast = std::get_if<Cast>(&cli.command);
  if (cast == nullptr || cast->options.empty()) return std::nullopt;
  std::vector<options::Given> given;
  for (const std::string& argument : cast->options) {
    auto one = options::parse_argument(argument);
    if (!one) return one.error().message;
    given.push_back(std::move(*one));
  }
  const std::vector<std::string_view> prefixes = option_prefixes();
  if (auto resolved = options::resolve(given, prefixes); !resolved) return resolved.error().message;
  return std::nullopt;
}

}  // namespace

ParseOutcome parse_cli(int argc, const char* const* argv) {
  // The version alone needs no tree: building it is most of what `brolt -V` would cost.
  if (argc == 2 &&
      (std::string_view(argv[1]) == "-V" || std::string_view(argv[1]) == "--version")) {
    out::write(version_text);
    return 0;
  }
  CommandTree tree(program_name(argc, argv));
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
  if (auto bad = bad_option(cli)) return usage_error(tree.cast, *bad);
  return cli;
}

}  // namespace brolt
