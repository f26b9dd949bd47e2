// The command line through the built binary: help, version and usage errors end the program
// before anything else happens; what they print lands on the right stream.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace {

using testing::HasSubstr;
using testing::StartsWith;

// The first line of the root help, matched as a prefix on whichever stream the help lands.
constexpr const char* about =
    "Brolt is a toolkit for dead-simple usage out of the box promts and llms in your project and "
    "command line.\n";

// With no arguments, the root help goes to standard error with status 2. Its text equals what
// --help prints on standard output.
TEST(CliE2E, NoArgumentsPrintsTheRootHelpOnStandardErrorWithStatusTwo) {
  test::Sandbox box;
  test::RunResult r = box.run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, StartsWith(about));
  EXPECT_THAT(r.err, HasSubstr("\nUsage: brolt [OPTIONS] COMMAND\n"));
  EXPECT_EQ(r.err, box.run({"--help"}).out);
}

// Help and version reached by option or by the help command, at the root or under a command,
// succeed with status 0, print on standard output and leave standard error empty.
TEST(CliE2E, VersionAndHelpOnStandardOutput) {
  test::Sandbox box;
  struct Case {
    std::vector<std::string> args;
    std::string expected_start;
  } cases[] = {
      {{"-V"}, "brolt 0.1.1\n"},
      {{"--version"}, "brolt 0.1.1\n"},
      {{"--help"}, about},
      {{"help"}, about},
      {{"grimoires", "--help"}, "List of available grimoires\n\nUsage: brolt grimoires "},
      {{"grimoires", "add", "-h"},
       "Add new grimoire from a local file.\nGrimoire is a text md file.\n\nUsage: "},
      {{"grimoires", "help", "list"}, "Show a list of available grimoires.\n\nUsage: "},
      {{"help", "grimoires", "explain"}, "Explain how the grimoire works.\n\nUsage: "},
      {{"cast", "--help"},
       "Send a grimoire and your words to a model, print the answer\n\nUsage: brolt cast "
       "[OPTIONS] [WORDS]...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    test::RunResult r = box.run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_THAT(r.out, StartsWith(c.expected_start));
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(box.run({"-V"}).out, "brolt 0.1.1\n");
  // The cast help must show the stream option line and the defaults for name, model and words.
  test::RunResult cast = box.run({"cast", "--help"});
  EXPECT_THAT(cast.out,
              HasSubstr("--stream STREAM      Print the answer as it arrives (true) or once it is "
                        "whole (false) [default: true] [possible values: true, false]\n"));
  EXPECT_THAT(cast.out, HasSubstr("[default: zelda_talk]"));
  EXPECT_THAT(cast.out, HasSubstr("[default: ollama/llama3.1]"));
  EXPECT_THAT(cast.out, HasSubstr("[default: why is the sky blue?]"));
  // None of this touched the settings directory.
  EXPECT_FALSE(std::filesystem::exists(box.settings_dir()));
}

// Each case is a parse error: an invalid or missing value, an option cast does not accept, a
// repeated option, a missing argument, or an unknown command.
TEST(CliE2E, UsageErrorsEndBeforeTheRunWithStatusTwo) {
  test::Sandbox box;
  const std::vector<std::string> cases[] = {
      {"cast", "--stream", "yes"},
      {"cast", "--stream"},
      {"cast", "-V"},
      {"cast", "-c", "x.toml"},
      {"cast", "-n", "a", "-n", "b"},
      {"grimoires", "add"},
      {"grimoires", "nope"},
      {"nope"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    test::RunResult r = box.run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");  // no first-run notice: the run never started
    EXPECT_THAT(r.err, StartsWith("error: "));
    EXPECT_THAT(r.err, HasSubstr("\nUsage: brolt "));
    EXPECT_THAT(r.err, HasSubstr("--help'.\n"));
  }
  // Parse errors end the run before the settings directory is created.
  EXPECT_FALSE(std::filesystem::exists(box.settings_dir()));
  EXPECT_THAT(box.run({"cast", "--stream", "yes"}).err,
              StartsWith("error: --stream: invalid value 'yes' [possible values: true, false]\n"));
}

// /dev/full opens normally, but every write to it fails with ENOSPC. Printing the version
// therefore fails, and the run must end with status 3 and the system's error text.
TEST(CliE2E, OutputThatCannotBeWrittenIsAFatalError) {
  test::Sandbox box;
  test::RunOptions full;
  full.stdout_file = "/dev/full";
  test::RunResult r = box.run({"-V"}, full);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Failed to write to standard output: No space left on device\n");
}

}  // namespace
