// The command tree: what each command line parses into, and what the parse prints and returns
// when it ends the program (help, version, usage errors).

#include "cli.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brolt::Cli;
using testing::HasSubstr;
using testing::StartsWith;

struct Parsed {
  brolt::ParseOutcome outcome;
  std::string out;
  std::string err;

  bool has_cli() const { return std::holds_alternative<Cli>(outcome); }
  int status() const { return has_cli() ? -1 : std::get<int>(outcome); }
};

Parsed parse(const std::vector<std::string>& args, const char* program = "brolt") {
  std::vector<const char*> argv{program};
  for (const std::string& a : args) argv.push_back(a.c_str());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  brolt::ParseOutcome outcome = brolt::parse_cli(static_cast<int>(argv.size()), argv.data());
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return {std::move(outcome), std::move(out), std::move(err)};
}

/// One line that shows every field of a parsed command line.
std::string describe(const Cli& cli) {
  std::string text = "config=" + (cli.config ? *cli.config : std::string("-")) + " ";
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
  for (std::size_t i = 0; i < c.words.size(); ++i) text += (i ? "|" : "") + c.words[i];
  text += "] stream=";
  text += c.stream ? (*c.stream ? "true" : "false") : "<none>";
  return text + " model=" + c.model;
}

struct ParseCase {
  std::vector<std::string> args;
  std::string expected;
};

TEST(ParseCli, CommandLinesBecomeTheirRecord) {
  const std::string cast_defaults =
      "cast name=zelda_talk words=[why is the sky blue?] stream=true model=ollama/llama3.1";
  const ParseCase cases[] = {
      {{"cast"}, "config=- " + cast_defaults},
      {{"-c", "x.toml", "cast"}, "config=x.toml " + cast_defaults},
      {{"--config", "x.toml", "cast"}, "config=x.toml " + cast_defaults},
      {{"--config=x.toml", "cast"}, "config=x.toml " + cast_defaults},
      {{"cast", "tell", "me", "a", "joke"},
       "config=- cast name=zelda_talk words=[tell|me|a|joke] stream=true model=ollama/llama3.1"},
      // Options between the words.
      {{"cast", "tell", "me", "-m", "giga", "a", "joke"},
       "config=- cast name=zelda_talk words=[tell|me|a|joke] stream=true model=giga"},
      {{"cast", "-n", "review", "x", "--stream", "false", "y", "--model=ollama/mistral:7b"},
       "config=- cast name=review words=[x|y] stream=false model=ollama/mistral:7b"},
      {{"cast", "--name=a", "--stream=true", "-mgiga"},
       "config=- cast name=a words=[why is the sky blue?] stream=true model=giga"},
      // A word keeps its inner spaces; an empty word is still a word.
      {{"cast", "a", "b c"},
       "config=- cast name=zelda_talk words=[a|b c] stream=true model=ollama/llama3.1"},
      {{"cast", ""}, "config=- cast name=zelda_talk words=[] stream=true model=ollama/llama3.1"},
      // Command names are words inside cast.
      {{"cast", "help", "grimoires", "cast", "list"},
       "config=- cast name=zelda_talk words=[help|grimoires|cast|list] stream=true "
       "model=ollama/llama3.1"},
      // After "--" everything is a word, before or after the first word.
      {{"cast", "--", "-m", "x"},
       "config=- cast name=zelda_talk words=[-m|x] stream=true model=ollama/llama3.1"},
      {{"cast", "a", "--", "--stream", "-V"},
       "config=- cast name=zelda_talk words=[a|--stream|-V] stream=true model=ollama/llama3.1"},
      {{"-c", "cast", "cast", "x", "--", "-y"},
       "config=cast cast name=zelda_talk words=[x|-y] stream=true model=ollama/llama3.1"},
      {{"cast", "-m", "a", "--"},
       "config=- cast name=zelda_talk words=[why is the sky blue?] stream=true model=a"},
      // Values are taken as typed: quotes, newlines, bytes that are not UTF-8.
      {{"cast", "-n", "../x\n\"y\"", "\xff\xfe"},
       "config=- cast name=../x\n\"y\" words=[\xff\xfe] stream=true model=ollama/llama3.1"},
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
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    ASSERT_TRUE(p.has_cli()) << p.err;
    EXPECT_EQ(describe(std::get<Cli>(p.outcome)), c.expected);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
  }
}

struct UsageCase {
  std::vector<std::string> args;
  std::string message;  ///< the first line on standard error
  std::string usage;    ///< the usage line of the command the error is about
};

TEST(ParseCli, UsageErrorsGoToStandardErrorWithStatusTwo) {
  const std::string cast_usage = "Usage: brolt cast [OPTIONS] [WORDS]...";
  const UsageCase cases[] = {
      {{"cast", "--stream"}, "error: --stream: 1 required STREAM missing", cast_usage},
      {{"cast", "--stream", "yes"},
       "error: --stream: invalid value 'yes' [possible values: true, false]",
       cast_usage},
      {{"cast", "--stream", "True"},
       "error: --stream: invalid value 'True' [possible values: true, false]",
       cast_usage},
      // The version and the settings file belong to the root alone.
      {{"cast", "-V"}, "error: The following argument was not expected: -V", cast_usage},
      {{"cast", "-c", "x.toml"}, "error: The following argument was not expected: -c", cast_usage},
      {{"grimoires", "--config", "x.toml"},
       "error: The following arguments were not expected: --config x.toml",
       "Usage: brolt grimoires [OPTIONS] [COMMAND]"},
      {{"grimoires", "list", "-V"},
       "error: The following argument was not expected: -V",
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
       "error: The following arguments were not expected: --x -y",
       cast_usage},
      {{"cast", "--unknown"},
       "error: The following argument was not expected: --unknown",
       cast_usage},
      // Commands.
      {{"-c", "x.toml"}, "error: A subcommand is required", "Usage: brolt [OPTIONS] COMMAND"},
      {{"nope"}, "error: unrecognized command 'nope'", "Usage: brolt [OPTIONS] COMMAND"},
      {{"Cast"}, "error: unrecognized command 'Cast'", "Usage: brolt [OPTIONS] COMMAND"},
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
       "error: The following argument was not expected: b",
       "Usage: brolt grimoires add [OPTIONS] GRIMOIRE"},
      {{"grimoires", "list", "add"},
       "error: The following argument was not expected: add",
       "Usage: brolt grimoires list [OPTIONS]"},
      {{"help", "nope"},
       "error: unrecognized command 'nope' under 'brolt'",
       "Usage: brolt help [OPTIONS] [COMMAND]..."},
      {{"help", "grimoires", "cast"},
       "error: unrecognized command 'cast' under 'brolt grimoires'",
       "Usage: brolt help [OPTIONS] [COMMAND]..."},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    EXPECT_EQ(p.status(), 2);
    EXPECT_EQ(p.out, "");
    std::string command = c.usage.substr(7, c.usage.find(" [") - 7);
    EXPECT_EQ(p.err, c.message + "\n\n" + c.usage + "\n\nFor more information, run '" + command +
                         " --help'.\n");
  }
}

TEST(ParseCli, NoArgumentsPrintsTheRootHelpOnStandardError) {
  Parsed alone = parse({});
  EXPECT_EQ(alone.status(), 2);
  EXPECT_EQ(alone.out, "");
  Parsed help = parse({"--help"});
  EXPECT_EQ(help.status(), 0);
  EXPECT_EQ(alone.err, help.out);
}

TEST(ParseCli, VersionOnTheRootOnly) {
  for (const auto& args : {std::vector<std::string>{"-V"}, {"--version"}, {"-c", "x", "-V"}}) {
    Parsed p = parse(args);
    EXPECT_EQ(p.status(), 0);
    EXPECT_EQ(p.out, "brolt 0.1.1\n");
    EXPECT_EQ(p.err, "");
  }
}

TEST(ParseCli, HelpOfEachCommandComesOnStandardOutput) {
  const std::string root_help =
      "Brolt is a toolkit for dead-simple usage out of the box promts and llms in your project "
      "and command line.\n"
      "\n"
      "Usage: brolt [OPTIONS] COMMAND\n"
      "\n"
      "Options:\n"
      "  -c, --config CONFIG\n"
      "  -h, --help           Print help\n"
      "  -V, --version        Print version\n"
      "\n"
      "Commands:\n"
      "  grimoires    List of available grimoires\n"
      "  cast\n"
      "  completions  Print a completion script for a shell\n"
      "  help         Print the help of this command or of the given command\n";
  const std::string grimoires_help =
      "List of available grimoires\n"
      "\n"
      "Usage: brolt grimoires [OPTIONS] [COMMAND]\n"
      "\n"
      "Options:\n"
      "  -h, --help   Print help\n"
      "\n"
      "Commands:\n"
      "  add      Add new grimoire from the local folder.\n"
      "  list     Show a list of available grimoires.\n"
      "  explain  Explain how the grimoire works.\n"
      "  remove   Remove a grimoire from the store. [aliases: rm]\n"
      "  help     Print the help of this command or of the given command\n";
  const std::string add_help =
      "Add new grimoire from the local folder.\n"
      "Grimoire is a text md file.\n"
      "\n"
      "Usage: brolt grimoires add [OPTIONS] GRIMOIRE\n"
      "\n"
      "Arguments:\n"
      "  GRIMOIRE\n"
      "\n"
      "Options:\n"
      "  -h, --help   Print help\n";
  const std::string cast_help =
      "Usage: brolt cast [OPTIONS] [WORDS]...\n"
      "\n"
      "Arguments:\n"
      "  WORDS...  [default: why is the sky blue?]\n"
      "\n"
      "Options:\n"
      "  -n, --name NAME      [default: zelda_talk]\n"
      "      --stream STREAM  [default: true] [possible values: true, false]\n"
      "  -m, --model MODEL    [default: ollama/llama3.1]\n"
      "      --dry-run        Print the requests instead of sending them\n"
      "  -h, --help           Print help\n";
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
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    EXPECT_EQ(p.status(), 0);
    EXPECT_EQ(p.out, c.expected);
    EXPECT_EQ(p.err, "");
  }
  Parsed list = parse({"grimoires", "list", "--help"});
  EXPECT_THAT(
      list.out,
      StartsWith("Show a list of available grimoires.\n\nUsage: brolt grimoires list [OPTIONS]\n"));
  Parsed explain = parse({"help", "grimoires", "explain"});
  EXPECT_THAT(explain.out, StartsWith("Explain how the grimoire works.\n\nUsage: brolt grimoires "
                                      "explain [OPTIONS] GRIMOIRE\n"));
}

TEST(ParseCli, UsageShowsTheNameTheProgramWasStartedUnder) {
  Parsed p = parse({"cast", "--stream"}, "/opt/tools/brolt-dev");
  EXPECT_THAT(p.err, HasSubstr("\nUsage: brolt-dev cast [OPTIONS] [WORDS]...\n"));
  EXPECT_THAT(p.err, HasSubstr("run 'brolt-dev cast --help'"));
  EXPECT_THAT(parse({"-h"}, "./b").out, HasSubstr("Usage: b [OPTIONS] COMMAND\n"));
}

}  // namespace
