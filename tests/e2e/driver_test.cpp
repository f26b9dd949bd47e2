// The driver through the built binary: the first-run notice, the settings fallback, and how the
// outcome of a command becomes the exit status (0 success, 1 command error, 3 fatal).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/sandbox.hpp"

namespace fs = std::filesystem;

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

constexpr const char* notice =
    "---\n"
    "No any grimoires yet. It's ok, we are creating for you one.\n"
    "Your first grimoire is zelda_talk. Sounds anything like a Hyrule's tale\n"
    "---\n";

constexpr const char* ollama_missing =
    "You should provide Ollama configuration in the config file. See help -h or --help.\n";

TEST(DriverE2E, FirstRunPrintsTheNoticeBeforeAnythingElseAndOnlyOnce) {
  test::Sandbox box;
  test::RunResult first = box.run({"grimoires", "list"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(first.out, StartsWith(notice));
  EXPECT_THAT(first.out.substr(std::string(notice).size()), Not(HasSubstr("---\n")));
  EXPECT_TRUE(fs::is_regular_file(box.store() / "zelda_talk.md"));

  test::RunResult second = box.run({"grimoires", "list"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_THAT(second.out, Not(HasSubstr("No any grimoires yet")));
  EXPECT_THAT(second.out, HasSubstr("zelda_talk"));
}

TEST(DriverE2E, GrimoiresAloneIsList) {
  test::Sandbox box;
  box.make_store();
  box.write(box.store() / "review.md", "---\ntitle: Review\n---\n");
  test::RunResult alone = box.run({"grimoires"});
  test::RunResult list = box.run({"grimoires", "list"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(alone.out, list.out);
  EXPECT_EQ(alone.err, list.err);
  EXPECT_THAT(alone.out, HasSubstr("review"));
}

TEST(DriverE2E, TheNoticeComesFirstForEveryCommand) {
  // The cast reads the grimoire first, so the store is made; the notice still comes before that.
  test::Sandbox box;
  test::RunResult r = box.run({"cast", "-m", "ollama/x", "hello"});
  EXPECT_THAT(r.out, StartsWith(notice));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, ollama_missing);
  EXPECT_THAT(box.run({"grimoires", "list"}).out, Not(HasSubstr("No any grimoires yet")));
}

TEST(DriverE2E, AnyFileAtTheStorePathCountsAsAStore) {
  struct Case {
    const char* what;
    void (*make)(const test::Sandbox&);
  } cases[] = {
      {"empty folder", [](const test::Sandbox& b) { b.make_store(); }},
      {"regular file", [](const test::Sandbox& b) { b.write(b.store(), "not a folder"); }},
      {"link to a folder",
       [](const test::Sandbox& b) {
         fs::create_directories(b.root / "elsewhere");
         fs::create_directories(b.settings_dir());
         fs::create_directory_symlink(b.root / "elsewhere", b.store());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    c.make(box);
    test::RunResult r = box.run({"cast", "-m", "ollama/x"});
    EXPECT_THAT(r.out, Not(HasSubstr("No any grimoires yet")));
  }
}

TEST(DriverE2E, CommandErrorsExitWithOne) {
  test::Sandbox box;
  box.make_store();
  // The store has said what went wrong: nothing more on standard error.
  test::RunResult missing = box.run({"cast", "-n", "missing"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "Spell not found!\n");
  EXPECT_EQ(missing.err, "");

  test::RunResult explain = box.run({"grimoires", "explain", "missing"});
  EXPECT_EQ(explain.status, 1);
  EXPECT_THAT(explain.out, Not(HasSubstr("Metadata: ")));
  EXPECT_THAT(explain.err, HasSubstr("missing"));
  EXPECT_THAT(explain.err, testing::EndsWith("\n"));
  EXPECT_THAT(explain.err, Not(HasSubstr("\n\n")));
}

TEST(DriverE2E, FatalErrorsExitWithThree) {
  // The settings folder is a file: the store's status cannot be had.
  {
    test::Sandbox box;
    box.write(box.settings_dir(), "a file");
    test::RunResult r = box.run({"grimoires", "list"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith("An error occurred: "));
    EXPECT_THAT(r.err, testing::EndsWith("\n"));
  }
  // A file where the store should be: no notice, then the store cannot be made.
  {
    test::Sandbox box;
    box.write(box.store(), "a file");
    test::RunResult r = box.run({"grimoires", "list"});
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.out, Not(HasSubstr("No any grimoires yet")));
    EXPECT_THAT(r.err, StartsWith("Failed to create directory: "));
  }
}

TEST(DriverE2E, AReaderThatGoesAwayIsAFatalErrorNotASignal) {
  test::Sandbox box;
  box.make_store();
  // More than a pipe holds, so the writer meets the closed pipe whatever the timing.
  for (int i = 0; i < 2000; ++i)
    box.write(box.store() / ("grimoire-with-a-rather-long-name-" + std::to_string(i) + ".md"), "");
  test::RunOptions closed;
  closed.stdout_closed = true;
  test::RunResult r = box.run({"grimoires", "list"}, closed);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Failed to write to standard output: Broken pipe\n");
}

// Settings that cannot be loaded are named on standard error (settings_test.cpp checks every
// reason); a cast then stops with a line saying nothing was sent, before anything is printed.
TEST(DriverE2E, SettingsThatCannotBeLoadedStopACast) {
  const char* ollama_section =
      "[ollama]\nmodel = \"m\"\napi_url = \"http://127.0.0.1\"\napi_port = 9\n";
  struct Case {
    const char* what;
    const char* file;  ///< written in the working folder as brolt.toml, when set
    const char* content;
    const char* option;  ///< --config value, when set
    bool uses_file;      ///< whether the ollama section reaches the cast
    const char* named;   ///< the file named on standard error, if one
  } cases[] = {
      {"no settings at all", nullptr, nullptr, nullptr, false, nullptr},
      {"a good project file", "brolt.toml", ollama_section, nullptr, true, nullptr},
      {"a broken project file", "brolt.toml", "[ollama\nmodel = ", nullptr, false, "W/brolt.toml"},
      // One wrong value rejects the whole file, the good section with it.
      {"a wrong type in the file", "brolt.toml",
       "[ollama]\nmodel = \"m\"\napi_url = \"http://127.0.0.1\"\napi_port = \"9\"\n", nullptr,
       false, "W/brolt.toml"},
      {"--config naming a good file", "other.toml", ollama_section, "other.toml", true, nullptr},
      {"--config naming a missing file", nullptr, nullptr, "missing.toml", false, "missing.toml"},
      {"--config naming a folder", nullptr, nullptr, ".", false, "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    box.make_store();
    box.write(box.store() / "zelda_talk.md", "---\ntitle: Z\n---\n");
    if (c.file) box.write(box.work / c.file, c.content);
    std::vector<std::string> args;
    if (c.option) args = {"-c", c.option};
    args.insert(args.end(), {"cast", "-m", "ollama/x", "hello"});
    test::RunResult r = box.run(args);
    EXPECT_EQ(r.out.find("settings"), std::string::npos);
    std::string named;
    if (c.named) {
      named = c.named;
      if (named.starts_with("W/")) named = (box.work / named.substr(2)).string();
      named = "Settings ignored: \"" + named + "\": ";
    }
    if (c.uses_file) {
      EXPECT_NE(r.err, ollama_missing);
      EXPECT_EQ(r.err.find("Settings ignored"), std::string::npos);
    } else if (named.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, ollama_missing);
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(r.err.starts_with(named)) << r.err;
      EXPECT_TRUE(r.err.ends_with("\nNothing sent: fix or move the settings file above\n"))
          << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    }
  }
}

}  // namespace
