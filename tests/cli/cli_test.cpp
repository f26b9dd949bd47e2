// The command tree: what each command line parses into, and what the parse prints and returns
// when it ends the program (help, version, usage errors).

#include "commandline/cli.hpp"
#include "backend/backends.hpp"
#include "commandline/suggest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace {

using brolt::Cli;
using testing::HasSubstr;
using testing::StartsWith;

// The outcome of one parse and what it printed. The outcome holds either a Cli, when the parse let
// the program go on, or an int exit status, when it ended the program with help, the version or a
// usage error.
struct Parsed {
  brolt::ParseOutcome outcome;
  std::string out;
  std::string err;

  bool has_cli() const { return std::holds_alternative<Cli>(outcome); }
  // Gives -1 when a Cli was parsed, so a test that expects status 0 or 2 fails with a plain
  // mismatch instead of std::get throwing bad_variant_access.
  int status() const { return has_cli() ? -1 : std::get<int>(outcome); }
};

// Runs parse_cli the way main would, with the program name first in argv, and gathers both
// standard streams. The pointers in argv point into the strings of args, which the caller keeps
// alive for the whole call.
Parsed parse(const std::vector<std::string>& args, const char* program = "brolt") {
  // argv[0] is the name that usage and help lines show; UsageShowsTheNameTheProgramWasStartedUnder
  // passes a path here.
  std::vector<const char*> argv{program};
  for (const std::string& a : args) argv.push_back(a.c_str());
  // Both captures start before parse_cli and end after it, so everything it prints, on either
  // stream, lands in the returned Parsed.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // argv.size() counts the program name, so {"cast"} gives argc 2.
  brolt::ParseOutcome outcome = brolt::parse_cli(static_cast<int>(argv.size()), argv.data());
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return {std::move(outcome), std::move(out), std::move(err)};
}

/// One line that shows every field of a parsed command line.
std::string describe(const Cli& cli) {
  // "-" marks that no settings file was given, so an empty path would show as "config= " and stay
  // distinct from none.
  std::string text = "config=" + (cli.config ? *cli.config : std::string("-")) + " ";
  // Only Add, List and Explain are told apart among the grimoires subcommands. The Remove and
  // Completions records are checked field by field in RemoveLongListingCompletionsAndDryRun and
  // are never passed here.
  if (const auto* g = std::get_if<brolt::Grimoires>(&cli.command)) {
    text += "grimoires";
    if (!g->command) return text;
    if (const auto* add = std::get_if<brolt::Add>(&*g->command))
      return text + " add " + add->grimoire;
    if (std::holds_alternative<brolt::List>(*g->command)) return text + " list";
    return text + " explain " + std::get<brolt::Explain>(*g->command).grimoire;
  }
  const auto& c = std::get<brolt::Cast>(cli.command);
  text += "cast name=" + c.name.value_or("<none>") + " words=[";
  // Words are joined with "|" so that a word with a space, such as "b c", stays readable. One
  // empty word also prints as "[]", which is how the {"cast", ""} case reads.
  for (std::size_t i = 0; i < c.words.size(); ++i) text += (i ? "|" : "") + c.words[i];
  text += "] stream=";
  // stream is an optional bool with three states: given true, given false, or absent.
  text += c.stream ? (*c.stream ? "true" : "false") : "<none>";
  return text + " model=" + c.model.value_or("<none>");
}

// One command line and the text it must produce: a describe line in CommandLinesBecomeTheirRecord,
// the printed help in HelpOfEachCommandComesOnStandardOutput.
struct ParseCase {
  std::vector<std::string> args;
  std::string expected;
};

TEST(ParseCli, CommandLinesBecomeTheirRecord) {
  // What a bare "cast" fills in: the default grimoire, the default words, streaming on and no
  // model.
  const std::string cast_defaults =
      "cast name=zelda_talk words=[why is the sky blue?] stream=true model=<none>";
  // In {"-c", "cast", "cast", ...} the first "cast" is the value of -c and the second is the
  // command word, which is why the expected line begins "config=cast cast".
  const ParseCase cases[] = {
      {{"cast"}, "config=- " + cast_defaults},
      {{"-c", "x.toml", "cast"}, "config=x.toml " + cast_defaults},
      {{"--config", "x.toml", "cast"}, "config=x.toml " + cast_defaults},
      {{"--config=x.toml", "cast"}, "config=x.toml " + cast_defaults},
      {{"cast", "tell", "me", "a", "joke"},
       "config=- cast name=zelda_talk words=[tell|me|a|joke] stream=true model=<none>"},
      // Options between the words.
      {{"cast", "tell", "me", "-m", "giga", "a", "joke"},
       "config=- cast name=zelda_talk words=[tell|me|a|joke] stream=true model=giga"},
      {{"cast", "-n", "review", "x", "--stream", "false", "y", "--model=ollama/mistral:7b"},
       "config=- cast name=review words=[x|y] stream=false model=ollama/mistral:7b"},
      {{"cast", "--name=a", "--stream=true", "-mgiga"},
       "config=- cast name=a words=[why is the sky blue?] stream=true model=giga"},
      // A word keeps its inner spaces; an empty word is still a word.
      {{"cast", "a", "b c"},
       "config=- cast name=zelda_talk words=[a|b c] stream=true model=<none>"},
      {{"cast", ""}, "config=- cast name=zelda_talk words=[] stream=true model=<none>"},
      // Command names are words inside cast.
      {{"cast", "help", "grimoires", "cast", "list"},
       "config=- cast name=zelda_talk words=[help|grimoires|cast|list] stream=true "
       "model=<none>"},
      // After "--" everything is a word, before or after the first word.
      {{"cast", "--", "-m", "x"},
       "config=- cast name=zelda_talk words=[-m|x] stream=true model=<none>"},
      {{"cast", "a", "--", "--stream", "-V"},
       "config=- cast name=zelda_talk words=[a|--stream|-V] stream=true model=<none>"},
      {{"-c", "cast", "cast", "x", "--", "-y"},
       "config=cast cast name=zelda_talk words=[x|-y] stream=true model=<none>"},
      {{"cast", "-m", "a", "--"},
       "config=- cast name=zelda_talk words=[why is the sky blue?] stream=true model=a"},
      // A model given empty is given: it does not fall back to the grimoire or the settings.
      {{"cast", "-m", ""},
       "config=- cast name=zelda_talk words=[why is the sky blue?] stream=true model="},
      // Values are taken as typed: quotes, newlines, any UTF-8.
      {{"cast", "-n", "../x\n\"y\"", "caf\xc3\xa9"},
       "config=- cast name=../x\n\"y\" words=[caf\xc3\xa9] stream=true model=<none>"},
      {{"grimoires"}, "config=- grimoires"},
      {{"grimoires", "list"}, "config=- grimoires list"},
      {{"-c", "a.json", "grimoires", "add", "./review.md"},
       "config=a.json grimoires add ./review.md"},
      {{"grimoires", "explain", "review"}, "config=- grimoires explain review"},
      // A command name is a value where a value is expected.
      {{"grimoires", "add", "list"}, "config=- grimoires add list"},
      {{"grimoires", "explain", "help"}, "config=- grimoires explain help"},
  };
  for (const ParseCase& c : cases) {
    // One test runs every case, so the trace prints the arguments of the failing one.
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    // ASSERT stops this case before std::get<Cli> below could throw. The error text of the failed
    // parse is shown.
    ASSERT_TRUE(p.has_cli()) << p.err;
    EXPECT_EQ(describe(std::get<Cli>(p.outcome)), c.expected);
    // A parse that goes on prints nothing on either stream.
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
  }
}

// A command line the parser must reject, with the two lines of text it must print.
struct UsageCase {
  std::vector<std::string> args;
  std::string message;  ///< the first line on standard error
  std::string usage;    ///< the usage line of the command the error is about
};

/// Each case: status 2, nothing on standard output, and on standard error the message, the usage
/// line and the pointer to the command's help.
void expect_usage_errors(std::span<const UsageCase> cases) {
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    EXPECT_EQ(p.status(), 2);
    EXPECT_EQ(p.out, "");
    // Takes the command from the usage line: from index 7, the length of "Usage: ", up to the
    // first " [". "Usage: brolt cast [OPTIONS] [WORDS]..." gives "brolt cast", and "Usage: brolt
    // [OPTIONS] COMMAND" gives "brolt". Every usage line in these tables holds " [".
    std::string command = c.usage.substr(7, c.usage.find(" [") - 7);
    // The whole of standard error is compared, so an extra or missing blank line fails the case.
    EXPECT_EQ(p.err, c.message + "\n\n" + c.usage + "\n\nFor more information, run '" + command +
                         " --help'.\n");
  }
}

TEST(ParseCli, UsageErrorsGoToStandardErrorWithStatusTwo) {
  const std::string cast_usage = "Usage: brolt cast [OPTIONS] [WORDS]...";
  // Only the first problem is reported, with the usage of the command it belongs to. -c after a
  // command word gets a hint that rebuilds the line with -c moved before that word.
  const UsageCase cases[] = {
      {{"cast", "--stream"}, "error: --stream: 1 required STREAM missing", cast_usage},
      {{"cast", "--stream", "yes"},
       "error: --stream: invalid value 'yes' [possible values: true, false]",
       cast_usage},
      {{"cast", "--stream", "True"},
       "error: --stream: invalid value 'True' [possible values: true, false]",
       cast_usage},
      // The version and the settings file belong to the root alone.
      {{"cast", "-V"}, "error: the following argument was not expected: -V", cast_usage},
      {{"cast", "-c", "x.toml"},
       "error: the following argument was not expected: -c (-c/--config goes before the command "
       "word: 'brolt -c x.toml cast ...')",
       cast_usage},
      {{"grimoires", "--config", "x.toml"},
       "error: the following arguments were not expected: --config x.toml (-c/--config goes "
       "before the command word: 'brolt -c x.toml grimoires ...')",
       "Usage: brolt grimoires [OPTIONS] [COMMAND]"},
      {{"grimoires", "list", "-V"},
       "error: the following argument was not expected: -V",
       "Usage: brolt grimoires list [OPTIONS]"},
      // An option given twice.
      {{"cast", "-n", "a", "--name", "b"},
       "error: the option '--name' cannot be given more than once",
       cast_usage},
      {{"cast", "--stream", "true", "--stream", "false"},
       "error: the option '--stream' cannot be given more than once",
       cast_usage},
      {{"cast", "-m", "a", "-m", "b"},
       "error: the option '--model' cannot be given more than once",
       cast_usage},
      {{"-c", "a", "-c", "b", "grimoires"},
       "error: the option '--config' cannot be given more than once",
       "Usage: brolt [OPTIONS] COMMAND"},
      {{"cast", "a", "--x", "b", "-y", "c"},
       "error: the following arguments were not expected: --x -y",
       cast_usage},
      {{"cast", "--unknown"},
       "error: the following argument was not expected: --unknown",
       cast_usage},
      // Commands.
      {{"-c", "x.toml"}, "error: a subcommand is required", "Usage: brolt [OPTIONS] COMMAND"},
      {{"nope"}, "error: unrecognized command 'nope'", "Usage: brolt [OPTIONS] COMMAND"},
      {{"Cast"},
       "error: unrecognized command 'Cast' (did you mean 'cast'?)",
       "Usage: brolt [OPTIONS] COMMAND"},
      {{"grimoires", "nope"},
       "error: unrecognized command 'nope'",
       "Usage: brolt grimoires [OPTIONS] [COMMAND]"},
      {{"grimoires", "add"},
       "error: GRIMOIRE is required",
       "Usage: brolt grimoires add [OPTIONS] GRIMOIRE"},
      {{"grimoires", "explain"},
       "error: GRIMOIRE is required",
       "Usage: brolt grimoires explain [OPTIONS] GRIMOIRE"},
      {{"grimoires", "add", "a", "b"},
       "error: the following argument was not expected: b",
       "Usage: brolt grimoires add [OPTIONS] GRIMOIRE"},
      {{"grimoires", "list", "add"},
       "error: the following argument was not expected: add",
       "Usage: brolt grimoires list [OPTIONS]"},
      {{"help", "nope"},
       "error: unrecognized command 'nope' under 'brolt'",
       "Usage: brolt help [OPTIONS] [COMMAND]..."},
      {{"help", "grimoires", "cast"},
       "error: unrecognized command 'cast' under 'brolt grimoires'",
       "Usage: brolt help [OPTIONS] [COMMAND]..."},
  };
  // Each case here, and in the tables below, must end with status 2 and nothing on standard
  // output.
  expect_usage_errors(cases);
}

// What was wrong, as typed, and what was probably meant.
TEST(ParseCli, UsageErrorsNameWhatWasWrongAndSuggestTheClosestName) {
  const std::string root_usage = "Usage: brolt [OPTIONS] COMMAND";
  const std::string cast_usage = "Usage: brolt cast [OPTIONS] [WORDS]...";
  const std::string explain_usage = "Usage: brolt grimoires explain [OPTIONS] GRIMOIRE";
  // {"--versoin", "cast", "--stram", "true"} reports only --versoin, against the root's usage,
  // because the parse stops at the first unknown option before it reaches the cast options.
  const UsageCase cases[] = {
      // Unknown options, before any command too.
      {{"-x"}, "error: the following argument was not expected: -x", root_usage},
      {{"--foo=bar"}, "error: the following argument was not expected: --foo=bar", root_usage},
      // Before the command word they are the root's: its usage, its names.
      {{"-x", "cast"}, "error: the following argument was not expected: -x", root_usage},
      {{"--confg", "x", "cast", "hi"},
       "error: the following arguments were not expected: --confg x (did you mean '--config'?)",
       root_usage},
      {{"--confg=x.toml", "grimoires", "list"},
       "error: the following argument was not expected: --confg=x.toml (did you mean "
       "'--config'?)",
       root_usage},
      {{"--versoin", "cast", "--stram", "true"},
       "error: the following argument was not expected: --versoin (did you mean '--version'?)",
       root_usage},
      {{"--vers"},
       "error: the following argument was not expected: --vers (did you mean '--version'?)",
       root_usage},
      {{"cast", "--dry"},
       "error: the following argument was not expected: --dry (did you mean '--dry-run'?)",
       cast_usage},
      {{"cast", "--stram", "true"},
       "error: the following argument was not expected: --stram (did you mean '--stream'?)",
       cast_usage},
      {{"cast", "--nmae=x"},
       "error: the following argument was not expected: --nmae=x (did you mean '--name'?)",
       cast_usage},
      {{"grimoires", "list", "--lng"},
       "error: the following argument was not expected: --lng (did you mean '--long'?)",
       "Usage: brolt grimoires list [OPTIONS]"},
      // Unknown commands: the closest one by edit distance, swaps of neighbours included.
      {{"cats"}, "error: unrecognized command 'cats' (did you mean 'cast'?)", root_usage},
      {{"grimoire", "list"},
       "error: unrecognized command 'grimoire' (did you mean 'grimoires'?)",
       root_usage},
      {{"completion", "bash"},
       "error: unrecognized command 'completion' (did you mean 'completions'?)",
       root_usage},
      {{"grimoires", "lst"},
       "error: unrecognized command 'lst' (did you mean 'list'?)",
       "Usage: brolt grimoires [OPTIONS] [COMMAND]"},
      {{"grimoires", "rn", "x"},
       "error: unrecognized command 'rn'",  // too short to guess
       "Usage: brolt grimoires [OPTIONS] [COMMAND]"},
      {{"frobnicate"}, "error: unrecognized command 'frobnicate'", root_usage},
      // -c/--config after the command word.
      {{"cast", "--config=team.toml", "hi"},
       "error: the following argument was not expected: --config=team.toml (-c/--config goes "
       "before the command word: 'brolt -c team.toml cast ...')",
       cast_usage},
      {{"grimoires", "list", "-c", "a.json"},
       "error: the following arguments were not expected: -c a.json (-c/--config goes before "
       "the command word: 'brolt -c a.json grimoires list ...')",
       "Usage: brolt grimoires list [OPTIONS]"},
      // A GRIMOIRE that starts with a dash.
      {{"grimoires", "explain", "-dash"},
       "error: the following argument was not expected: -dash (a GRIMOIRE that starts with '-' "
       "goes after '--': 'brolt grimoires explain -- -dash')",
       explain_usage},
      {{"grimoires", "add", "-x.md"},
       "error: the following argument was not expected: -x.md (a GRIMOIRE that starts with '-' "
       "goes after '--': 'brolt grimoires add -- -x.md')",
       "Usage: brolt grimoires add [OPTIONS] GRIMOIRE"},
  };
  // The hint for a dashed GRIMOIRE is checked just below by running the command it suggests.
  expect_usage_errors(cases);
  // What the hint says works.
  Parsed dash = parse({"grimoires", "explain", "--", "-dash"});
  ASSERT_TRUE(dash.has_cli()) << dash.err;
  EXPECT_EQ(describe(std::get<Cli>(dash.outcome)), "config=- grimoires explain -dash");
}

// The distance and the name suggestion that the usage errors above rely on.
TEST(Suggest, EditDistanceAndTheClosestName) {
  struct Distance {
    const char* a;
    const char* b;
    std::size_t d;
  } distances[] = {
      {"", "", 0},    {"cast", "cast", 0},      {"cats", "cast", 1}, {"", "abc", 3},
      {"abc", "", 3}, {"kitten", "sitting", 3}, {"ca", "ac", 1},     {"grimoire", "grimoires", 1},
  };
  // Each pair is checked both ways, since the distance must not depend on the order of its
  // arguments.
  for (const Distance& c : distances) {
    // "ca" against "ac" is 1, so a swap of neighbours counts as one edit, as the usage-error tests
    // need for "cats" and "cast". "kitten" against "sitting" takes three single-letter edits.
    EXPECT_EQ(brolt::edit_distance(c.a, c.b), c.d) << c.a << " " << c.b;
    EXPECT_EQ(brolt::edit_distance(c.b, c.a), c.d) << c.b << " " << c.a;
  }
  const std::vector<std::string> names = {"--name", "--model", "--stream", "--dry-run", "-n"};
  EXPECT_EQ(brolt::closest("--nme", names), "--name");
  // "--dry" is 4 edits from "--dry-run", yet it is suggested because it is the start of that name.
  EXPECT_EQ(brolt::closest("--dry", names), "--dry-run");  // the start of a name
  EXPECT_EQ(brolt::closest("--modle", names), "--model");
  // Names of one letter after the dash get no guess, so "-m" yields nothing even though "-n" is
  // one edit away.
  EXPECT_EQ(brolt::closest("-m", names), std::nullopt);      // one letter: no guess
  // An exact match is not a suggestion.
  EXPECT_EQ(brolt::closest("--name", names), std::nullopt);  // itself is no suggestion
  EXPECT_EQ(brolt::closest("--xyzzy", names), std::nullopt);
}

// With no arguments the root help goes to standard error with status 2, the same text that
// "--help" prints on standard output with status 0.
TEST(ParseCli, NoArgumentsPrintsTheRootHelpOnStandardError) {
  Parsed alone = parse({});
  EXPECT_EQ(alone.status(), 2);
  EXPECT_EQ(alone.out, "");
  Parsed help = parse({"--help"});
  EXPECT_EQ(help.status(), 0);
  EXPECT_EQ(alone.err, help.out);
}

TEST(ParseCli, VersionOnTheRootOnly) {
  // The version is accepted after a root option such as "-c x", since both belong to the root.
  // After a command word, -V is a usage error.
  for (const auto& args : {std::vector<std::string>{"-V"}, {"--version"}, {"-c", "x", "-V"}}) {
    Parsed p = parse(args);
    EXPECT_EQ(p.status(), 0);
    // The program name is followed by a space and the version on one line.
    EXPECT_EQ(p.out, "brolt 0.1.1\n");
    EXPECT_EQ(p.err, "");
  }
}

// The full help texts are pinned here, word for word.
TEST(ParseCli, HelpOfEachCommandComesOnStandardOutput) {
  // The settings paragraph names each credential variable next to the file key that takes
  // precedence over it.
  const std::string root_help =
      "Brolt is a toolkit for dead-simple usage out of the box promts and llms in your project "
      "and command line.\n"
      "\n"
      "Usage: brolt [OPTIONS] COMMAND\n"
      "\n"
      "Options:\n"
      "  -c, --config CONFIG  Read the settings from this file alone (.toml, .yaml, .yml or "
      ".json)\n"
      "  -h, --help           Print help\n"
      "  -V, --version        Print version\n"
      "\n"
      "Commands:\n"
      "  grimoires    List of available grimoires\n"
      "  cast         Send a grimoire and your words to a model, print the answer\n"
      "  completions  Print a completion script for a shell\n"
      "  help         Print the help of this command or of the given command\n"
      "\n"
      "Settings:\n"
      "  Read from brolt.toml, brolt.yaml and brolt.json, each looked up from the working\n"
      "  directory upwards, then config.toml, config.yml and config.json in ~/.config/brolt\n"
      "  ($XDG_CONFIG_HOME/brolt), later files overriding earlier ones; or from the one file\n"
      "  given with -c/--config. GIGACHAT_AUTH_TOKEN is the GigaChat credential when no file\n"
      "  sets giga.auth_token, OPENAI_API_KEY the chat-completions key when no file sets\n"
      "  openai.api_key, ANTHROPIC_API_KEY the Anthropic key when no file sets\n"
      "  anthropic.api_key. A file that cannot be used is named on standard error; a cast then\n"
      "  sends nothing, other commands go on with the built-in defaults. Every key is listed in\n"
      "  the README.\n";
  // The alias rm shows on the remove line and nowhere else.
  const std::string grimoires_help =
      "List of available grimoires\n"
      "\n"
      "Usage: brolt grimoires [OPTIONS] [COMMAND]\n"
      "\n"
      "Options:\n"
      "  -h, --help   Print help\n"
      "\n"
      "Commands:\n"
      "  add      Add new grimoire from a local file.\n"
      "  list     Show a list of available grimoires.\n"
      "  explain  Explain how the grimoire works.\n"
      "  remove   Remove a grimoire from the store. [aliases: rm]\n"
      "  help     Print the help of this command or of the given command\n";
  // The add help has two description lines, then the one argument it requires.
  const std::string add_help =
      "Add new grimoire from a local file.\n"
      "Grimoire is a text md file.\n"
      "\n"
      "Usage: brolt grimoires add [OPTIONS] GRIMOIRE\n"
      "\n"
      "Arguments:\n"
      "  GRIMOIRE\n"
      "\n"
      "Options:\n"
      "  -h, --help   Print help\n";
  // -m lists the selectors of the table of back ends, -o their options' prefixes.
  std::string prefixes;
  // Built from option_prefixes, so the text follows the back-end table: for prefixes p and q it
  // yields "pNAME, qNAME".
  for (const std::string_view prefix : brolt::option_prefixes())
    prefixes += (prefixes.empty() ? "" : ", ") + std::string(prefix) + "NAME";
  // The -m line takes known_selectors from the same back-end table, so adding a back end changes
  // the expected text without editing this test.
  const std::string cast_help =
      "Send a grimoire and your words to a model, print the answer\n"
      "\n"
      "Usage: brolt cast [OPTIONS] [WORDS]...\n"
      "\n"
      "Arguments:\n"
      "  WORDS...  [default: why is the sky blue?]\n"
      "\n"
      "Options:\n"
      "  -n, --name NAME          The grimoire to cast [default: zelda_talk]\n"
      "      --stream STREAM      Print the answer as it arrives (true) or once it is whole "
      "(false) "
      "[default: true] [possible values: true, false]\n"
      "  -m, --model MODEL        The model: " +
      brolt::known_selectors() +
      "; without it, the grimoire's or the settings' model [default: ollama/llama3.1]\n"
      "      --dry-run            Print the requests instead of sending them\n"
      "      --render WHEN        Show the answer as rendered Markdown: auto (on a terminal whose "
      "TERM is not dumb), always or never [default: auto] [possible values: auto, always, never]\n"
      "  -o, --option NAME=VALUE  A generation option, repeatable: temperature, top_p, "
      "max_tokens, seed, stop, or a back end's own (" +
      prefixes +
      ")\n"
      "  -h, --help               Print help\n";
  // "-h cast" prints the root help, since -h before the command word is the root's. "cast tell me
  // -h" prints the cast help even after words, and "grimoires add --help" prints help before the
  // missing GRIMOIRE is reported.
  const ParseCase cases[] = {
      {{"-h"}, root_help},
      {{"--help"}, root_help},
      {{"help"}, root_help},
      {{"-h", "cast"}, root_help},
      {{"grimoires", "-h"}, grimoires_help},
      {{"help", "grimoires"}, grimoires_help},
      {{"grimoires", "help"}, grimoires_help},
      // Help comes before the missing GRIMOIRE is noticed.
      {{"grimoires", "add", "--help"}, add_help},
      {{"help", "grimoires", "add"}, add_help},
      {{"grimoires", "help", "add"}, add_help},
      {{"cast", "--help"}, cast_help},
      {{"cast", "tell", "me", "-h"}, cast_help},
      {{"help", "cast"}, cast_help},
  };
  // Help always ends the parse with status 0 and writes only to standard output.
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    EXPECT_EQ(p.status(), 0);
    EXPECT_EQ(p.out, c.expected);
    EXPECT_EQ(p.err, "");
  }
  // Only the opening of the list and explain help is pinned, since the full text is checked for
  // the other commands.
  Parsed list = parse({"grimoires", "list", "--help"});
  EXPECT_THAT(
      list.out,
      StartsWith("Show a list of available grimoires.\n\nUsage: brolt grimoires list [OPTIONS]\n"));
  Parsed explain = parse({"help", "grimoires", "explain"});
  EXPECT_THAT(explain.out, StartsWith("Explain how the grimoire works.\n\nUsage: brolt grimoires "
                                      "explain [OPTIONS] GRIMOIRE\n"));
}

// The grimoires subcommands, the completions command, and the cast fields that describe does not
// show.
TEST(ParseCli, RemoveLongListingCompletionsAndDryRun) {
  // Checks that the line parsed with nothing printed, then returns the grimoires subcommand.
  // value() throws if no subcommand was parsed.
  auto grimoires = [](const std::vector<std::string>& args) {
    Parsed p = parse(args);
    EXPECT_TRUE(p.has_cli()) << p.err;
    EXPECT_EQ(p.out + p.err, "");
    return std::get<brolt::Grimoires>(std::get<Cli>(p.outcome).command).command.value();
  };
  EXPECT_EQ(std::get<brolt::Remove>(grimoires({"grimoires", "remove", "a/b"})).grimoire, "a/b");
  EXPECT_EQ(std::get<brolt::Remove>(grimoires({"grimoires", "rm", "x"})).grimoire, "x");
  // "list" after rm is the GRIMOIRE value, not a command name.
  EXPECT_EQ(std::get<brolt::Remove>(grimoires({"grimoires", "rm", "list"})).grimoire, "list");
  EXPECT_FALSE(std::get<brolt::List>(grimoires({"grimoires", "list"})).long_listing);
  EXPECT_TRUE(std::get<brolt::List>(grimoires({"grimoires", "list", "--long"})).long_listing);
  EXPECT_TRUE(std::get<brolt::List>(grimoires({"grimoires", "list", "-l"})).long_listing);

  // Each shell name maps to its enumerator; other names are usage errors in
  // UsageErrorsOfTheNewCommands.
  const std::pair<std::string, brolt::Shell> shells[] = {
      {"bash", brolt::Shell::bash}, {"zsh", brolt::Shell::zsh}, {"fish", brolt::Shell::fish}};
  for (const auto& [name, shell] : shells) {
    Parsed p = parse({"completions", name});
    ASSERT_TRUE(p.has_cli()) << p.err;
    EXPECT_EQ(std::get<brolt::Completions>(std::get<Cli>(p.outcome).command).shell, shell);
  }

  // Whether words were typed tells piped text apart from the default words; --dry-run is a flag
  // that stands anywhere, even between words.
  struct CastCase {
    // words_typed is false when only the defaults fill the words. An empty word counts as typed,
    // and a trailing "--" with nothing after it does not.
    std::vector<std::string> args;
    bool words_typed;
    bool dry_run;
  } casts[] = {
      {{"cast"}, false, false},
      {{"cast", "--dry-run"}, false, true},
      {{"cast", "a", "--dry-run", "b"}, true, true},
      {{"cast", ""}, true, false},
      {{"cast", "--", "--dry-run"}, true, false},
      {{"cast", "-m", "x", "--"}, false, false},
  };
  // --dry-run is taken as a flag anywhere among the words, but after "--" it is a word.
  for (const CastCase& c : casts) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.has_cli()) << p.err;
    const auto& cast = std::get<brolt::Cast>(std::get<Cli>(p.outcome).command);
    EXPECT_EQ(cast.words_typed, c.words_typed);
    EXPECT_EQ(cast.dry_run, c.dry_run);
  }
}

// Every -o or --option carries exactly one NAME=VALUE, kept in the order typed, and a value may
// hold spaces or begin with a dash.
TEST(ParseCli, OptionsAreOneValueEachInTheOrderTyped) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> options, words;
  } cases[] = {
      {{"cast", "-o", "temperature=0.2", "hi"}, {"temperature=0.2"}, {"hi"}},
      {{"cast", "a", "--option", "stop=x y", "-o", "stop=z", "b"},
       {"stop=x y", "stop=z"},
       {"a", "b"}},
      {{"cast", "--option=seed=1", "-oollama.num_ctx=8"}, {"seed=1", "ollama.num_ctx=8"}, {}},
      {{"cast", "-o", "openai.user=-me", "--", "-o"}, {"openai.user=-me"}, {"-o"}},
  };
  // The options must come out in typed order, with the words around them unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.has_cli()) << p.err;
    const auto& cast = std::get<brolt::Cast>(std::get<Cli>(p.outcome).command);
    EXPECT_EQ(cast.options, c.options);
    // An empty expected word list means the case does not check words; with none typed, the
    // default words fill them.
    if (!c.words.empty()) {
      EXPECT_EQ(cast.words, c.words);
    }
  }
  // The values are checked at once: a usage error before anything else happens.
  Parsed bad = parse({"cast", "-o", "top_p=2", "hi"});
  // An out-of-range value is caught during the parse itself, with the same usage-error layout and
  // status 2.
  EXPECT_EQ(bad.status(), 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err,
            "error: invalid value '2' for '-o top_p': it must be a number from 0 to 1\n\nUsage: "
            "brolt cast [OPTIONS] [WORDS]...\n\nFor more information, run 'brolt cast --help'.\n");
  // "openai.user=" is 12 bytes, so the byte 0xff sits at offset 12, counting from zero, and the
  // message names that offset.
  Parsed not_utf8 = parse({"cast", "-o", "openai.user=\xff"});
  EXPECT_EQ(not_utf8.status(), 2);
  EXPECT_NE(not_utf8.err.find("invalid UTF-8 in the value of '--option' at byte offset 12"),
            std::string::npos)
      << not_utf8.err;
}

TEST(ParseCli, UsageErrorsOfTheNewCommands) {
  // The same layout as the other usage errors. A flag given a value with "=" is rejected, and rm
  // reports against the usage line of remove.
  const UsageCase cases[] = {
      {{"grimoires", "remove"},
       "error: GRIMOIRE is required",
       "Usage: brolt grimoires remove [OPTIONS] GRIMOIRE"},
      {{"grimoires", "rm", "a", "b"},
       "error: the following argument was not expected: b",
       "Usage: brolt grimoires remove [OPTIONS] GRIMOIRE"},
      {{"grimoires", "list", "--long=yes"},
       "error: the flag '--long' takes no value",
       "Usage: brolt grimoires list [OPTIONS]"},
      {{"completions"}, "error: SHELL is required", "Usage: brolt completions [OPTIONS] SHELL"},
      {{"completions", "tcsh"},
       "error: SHELL: invalid value 'tcsh' [possible values: bash, zsh, fish]",
       "Usage: brolt completions [OPTIONS] SHELL"},
      {{"completions", "bash", "zsh"},
       "error: the following argument was not expected: zsh",
       "Usage: brolt completions [OPTIONS] SHELL"},
      {{"cast", "--dry-run=no", "x"},
       "error: the flag '--dry-run' takes no value",
       "Usage: brolt cast [OPTIONS] [WORDS]..."},
  };
  expect_usage_errors(cases);
  // Help for a command named by its alias.
  EXPECT_EQ(parse({"help", "grimoires", "rm"}).out, parse({"grimoires", "remove", "--help"}).out);
}

// The command tree that the completion scripts are generated from. Its order must match the help,
// since the indexes below rely on it.
TEST(ParseCli, TheTreeForTheCompletionScripts) {
  const brolt::CommandInfo tree = brolt::command_tree();
  auto names = [](const brolt::CommandInfo& c) {
    std::vector<std::string> n;
    for (const auto& sub : c.commands) n.push_back(sub.name);
    return n;
  };
  EXPECT_EQ(tree.name, "brolt");
  EXPECT_EQ(names(tree), (std::vector<std::string>{"grimoires", "cast", "completions", "help"}));
  // Index 0 is grimoires and index 1 is cast, as names(tree) just checked.
  const brolt::CommandInfo& grimoires = tree.commands[0];
  EXPECT_EQ(names(grimoires),
            (std::vector<std::string>{"add", "list", "explain", "remove", "help"}));
  // Index 3 is remove, the only subcommand with an alias.
  EXPECT_EQ(grimoires.commands[3].aliases, std::vector<std::string>{"rm"});
  // remove completes stored grimoire names, while add, at index 0, completes file paths.
  EXPECT_EQ(grimoires.commands[3].arguments[0].kind, brolt::ValueKind::grimoire);
  EXPECT_EQ(grimoires.commands[0].arguments[0].kind, brolt::ValueKind::file);
  // The help subcommand offers the names of its siblings, but not its own.
  EXPECT_EQ(grimoires.commands[4].arguments[0].values,
            (std::vector<std::string>{"add", "list", "explain", "remove"}));

  const brolt::CommandInfo& cast = tree.commands[1];
  // Finds the cast argument by any of its flags. On a miss it records a failure and returns an
  // empty ArgumentInfo, so the checks that follow fail instead of crashing.
  auto option = [&cast](const std::string& flag) {
    for (const auto& a : cast.arguments)
      if (std::find(a.flags.begin(), a.flags.end(), flag) != a.flags.end()) return a;
    ADD_FAILURE() << flag;
    return brolt::ArgumentInfo{};
  };
  EXPECT_EQ(option("--name").kind, brolt::ValueKind::grimoire);
  EXPECT_EQ(option("-n").flags, (std::vector<std::string>{"-n", "--name"}));
  EXPECT_EQ(option("--stream").values, (std::vector<std::string>{"true", "false"}));
  std::vector<std::string> selectors;
  for (const std::string_view beginning : brolt::selector_beginnings())
    selectors.emplace_back(beginning);
  // The completion values are compared sorted, while selector_beginnings keeps the table's order.
  std::sort(selectors.begin(), selectors.end());
  EXPECT_EQ(option("--model").values, selectors);
  // An empty value name marks a flag that takes no value.
  EXPECT_EQ(option("--dry-run").value_name, "");
  EXPECT_EQ(option("--name").value_name, "NAME");
  // Index 2 is completions, and its one argument offers the three shells in this order.
  EXPECT_EQ(tree.commands[2].arguments[0].values,
            (std::vector<std::string>{"bash", "zsh", "fish"}));
}

// Usage and the help hint show the last part of argv[0]: "/opt/tools/brolt-dev" gives "brolt-dev",
// and "./b" gives "b".
TEST(ParseCli, UsageShowsTheNameTheProgramWasStartedUnder) {
  Parsed p = parse({"cast", "--stream"}, "/opt/tools/brolt-dev");
  EXPECT_THAT(p.err, HasSubstr("\nUsage: brolt-dev cast [OPTIONS] [WORDS]...\n"));
  EXPECT_THAT(p.err, HasSubstr("run 'brolt-dev cast --help'"));
  EXPECT_THAT(parse({"-h"}, "./b").out, HasSubstr("Usage: b [OPTIONS] COMMAND\n"));
}

}  // namespace
