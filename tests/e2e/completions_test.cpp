// The completion scripts through the built binary and the real shells: each script comes alone
// on standard output (not even the first-run notice), loads in its shell, and completes the
// command tree, option values and the grimoire names found in the store at completion time.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "backend/backends.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;

namespace test {
namespace {

std::optional<fs::path> shell_path(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/bin"})
    if (fs::exists(fs::path(dir) / name)) return fs::path(dir) / name;
  return std::nullopt;
}

/// The lines of `text`, each cut at its first tab (fish puts descriptions there), sorted.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('\t'));
    if (!line.empty()) lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

/// A sandbox whose store holds three grimoires (one with a space in its name), a file that is
/// no grimoire and a folder named like one, and the script of `shell` saved in it.
struct Completion {
  Sandbox box;
  std::string shell;
  fs::path program;
  fs::path script;

  explicit Completion(std::string which) : shell(std::move(which)) {
    box.make_store();
    for (const char* name : {"zelda_talk.md", "review.md", "my notes.md", "notes.txt"})
      box.write(box.store() / name, "---\ntitle: T\n---\n");
    fs::create_directories(box.store() / "drafts.md");
    const RunResult r = box.run({"completions", shell});
    EXPECT_EQ(r.status, 0) << r.err;
    script = box.write(shell == "zsh" ? "zsh/_brolt" : "brolt." + shell, r.out);
  }

  /// Runs the shell with `args` and the sandbox's environment.
  RunResult run_shell(const std::vector<std::string>& args) const {
    return run_process(program, args, box.env, {});
  }

  /// Whether the script passes the shell's syntax check.
  RunResult check() const { return run_shell({"-n", script.string()}); }

  /// The candidates for the last of `words` (the word under the cursor), sorted.
  std::vector<std::string> complete(const std::vector<std::string>& words) const {
    std::vector<std::string> args;
    if (shell == "bash") {
      args = {"-c",
              "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _brolt; "
              "printf '%s\\n' \"${COMPREPLY[@]}\"",
              "bash", script.string()};
      args.insert(args.end(), words.begin(), words.end());
    } else if (shell == "zsh") {
      // compadd only works inside a completion widget: a stand-in prints what it is given that
      // matches the word under the cursor, as compadd would offer.
      // The file is loaded from $fpath as compinit loads it (compinit itself is slow to start,
      // so it runs once, in ZshRegistersTheFunction).
      args = {"-f", "-c",
              "fpath=(\"$1\" $fpath); shift; autoload -Uz _brolt; "
              "compadd() { while [[ $1 != -- ]]; do shift; done; shift; local w; "
              "for w in \"$@\"; do [[ $w == ${words[CURRENT]}* ]] && print -r -- $w; done }; "
              "compset() { : }; words=(\"$@\"); CURRENT=$#; _brolt",
              "zsh", script.parent_path().string()};
      args.insert(args.end(), words.begin(), words.end());
    } else {
      std::string line;
      for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
      args = {"-N", "-c", "source $argv[1]; complete -C $argv[2]", script.string(), line};
    }
    const RunResult r = run_shell(args);
    EXPECT_EQ(r.err, "") << shell;
    return sorted_lines(r.out);
  }
};

const std::vector<std::string> kShells = {"bash", "zsh", "fish"};

TEST(CompletionsE2E, TheScriptComesAloneOnStandardOutput) {
  const std::pair<std::string, std::string> starts[] = {
      {"bash", "# bash completion for brolt"},
      {"zsh", "#compdef brolt\n"},
      {"fish", "# fish completion for brolt"},
  };
  for (const auto& [shell, start] : starts) {
    Sandbox box;  // a first run: no store yet
    const RunResult r = box.run({"completions", shell});
    EXPECT_EQ(r.status, 0) << shell;
    EXPECT_EQ(r.err, "") << shell;
    EXPECT_TRUE(r.out.starts_with(start)) << shell;
    EXPECT_EQ(r.out.find("No any grimoires yet"), std::string::npos) << shell;
    EXPECT_FALSE(fs::exists(box.settings_dir())) << shell;
  }
  Sandbox box;
  for (const char* wrong : {"tcsh", "Bash", ""}) {
    const RunResult r = box.run({"completions", wrong});
    EXPECT_EQ(r.status, 2) << wrong;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: SHELL: invalid value '" + std::string(wrong) +
                                  "' [possible values: bash, zsh, fish]\n"))
        << r.err;
  }
  EXPECT_EQ(box.run({"completions"}).status, 2);
}

/// The --model words the table of back ends gives that begin with `typed`, in order.
std::vector<std::string> selectors_from(std::string_view typed) {
  std::vector<std::string> words;
  for (const std::string_view beginning : brolt::selector_beginnings())
    if (beginning.starts_with(typed)) words.emplace_back(beginning);
  std::sort(words.begin(), words.end());
  return words;
}

TEST(CompletionsE2E, EachScriptCompletesTheTreeAndTheStore) {
  const std::vector<std::string> grimoires = {"my notes", "review", "zelda_talk"};
  struct Case {
    std::vector<std::string> words;  // the last one is under the cursor
    std::vector<std::string> expected;
  } cases[] = {
      {{"brolt", ""}, {"grimoires", "cast", "completions", "help"}},
      {{"brolt", "g"}, {"grimoires"}},
      {{"brolt", "grimoires", ""}, {"add", "list", "explain", "remove", "help"}},
      {{"brolt", "grimoires", "list", "--"}, {"--long", "--help"}},
      {{"brolt", "cast", "-n", ""}, grimoires},
      {{"brolt", "cast", "--name", "r"}, {"review"}},
      {{"brolt", "cast", "tell", "me", "-n", "z"}, {"zelda_talk"}},
      {{"brolt", "-c", "x.toml", "cast", "-n", ""}, grimoires},
      {{"brolt", "grimoires", "explain", ""}, grimoires},
      {{"brolt", "grimoires", "remove", ""}, grimoires},
      {{"brolt", "grimoires", "rm", "m"}, {"my notes"}},
      {{"brolt", "cast", "--stream", ""}, {"true", "false"}},
      {{"brolt", "cast", "-m", ""}, selectors_from("")},
      {{"brolt", "cast", "--model", "o"}, selectors_from("o")},
      {{"brolt", "cast", "-m", "op"}, {"openai/"}},
      {{"brolt", "cast", "-n", "review", "--st"}, {"--stream"}},
      {{"brolt", "completions", ""}, {"bash", "zsh", "fish"}},
      {{"brolt", "help", ""}, {"grimoires", "cast", "completions"}},
      {{"brolt", "cast", "--", "-n", ""}, {}},  // after "--" everything is a word
  };
  for (const std::string& shell : kShells) {
    SCOPED_TRACE(shell);
    Completion c(shell);
    c.program = shell_path(shell).value_or("");
    if (c.program.empty()) {
      ADD_FAILURE() << shell << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    const RunResult syntax = c.check();
    EXPECT_EQ(syntax.status, 0) << syntax.err;
    for (const Case& k : cases) {
      std::vector<std::string> expected = k.expected;
      if (shell == "bash")  // bash gets the names quoted for its command line
        for (std::string& e : expected)
          if (e == "my notes") e = "my\\ notes";
      EXPECT_EQ(c.complete(k.words), sorted(expected)) << testing::PrintToString(k.words);
    }
  }
}

// A command that takes one value is offered no second one once it has it; its options still are.
TEST(CompletionsE2E, NoSecondValueForACommandThatTakesOne) {
  const std::vector<std::string> grimoires = {"my notes", "review", "zelda_talk"};
  struct Case {
    std::vector<std::string> words;  // the last one is under the cursor
    std::vector<std::string> expected;
  } cases[] = {
      {{"brolt", "grimoires", "rm", "review", ""}, {}},
      {{"brolt", "grimoires", "remove", "review", "z"}, {}},
      {{"brolt", "grimoires", "explain", "review", ""}, {}},
      {{"brolt", "grimoires", "explain", "-h", "r"}, {"review"}},
      {{"brolt", "grimoires", "explain", "review", "--"}, {"--help"}},
      {{"brolt", "completions", "zsh", ""}, {}},
      {{"brolt", "cast", "tell", "me", "-n", "r"}, {"review"}},  // words take many
      {{"brolt", "grimoires", "add", "x.md", ""}, {}},
  };
  for (const std::string& shell : kShells) {
    SCOPED_TRACE(shell);
    Completion c(shell);
    c.program = shell_path(shell).value_or("");
    if (c.program.empty()) {
      ADD_FAILURE() << shell << " is not installed (scripts/install-deps installs it)";
      continue;
    }
    for (const Case& k : cases)
      EXPECT_EQ(c.complete(k.words), sorted(k.expected)) << testing::PrintToString(k.words);
  }
}

TEST(CompletionsE2E, OptionValuesWrittenWithAnEqualsSign) {
  for (const std::string& shell : {std::string("bash"), std::string("fish")}) {
    Completion c(shell);
    c.program = shell_path(shell).value_or("");
    if (c.program.empty()) continue;
    // bash hands "--name=re" over as three words; fish keeps it whole.
    const auto got = shell == "bash" ? c.complete({"brolt", "cast", "--name", "=", "re"})
                                     : c.complete({"brolt", "cast", "--name=re"});
    EXPECT_EQ(got, std::vector<std::string>{shell == "bash" ? "review" : "--name=review"}) << shell;
  }
}

TEST(CompletionsE2E, TheStoreIsFoundAsBroltFindsIt) {
  // Without an absolute XDG_CONFIG_HOME the store is in ~/.config.
  for (const std::string& shell : kShells) {
    for (const char* xdg : {"", "relative/config"}) {
      Completion c(shell);
      c.program = shell_path(shell).value_or("");
      if (c.program.empty()) continue;
      if (*xdg == '\0')
        c.box.env.erase("XDG_CONFIG_HOME");
      else
        c.box.env["XDG_CONFIG_HOME"] = xdg;
      c.box.write(c.box.home / ".config/brolt/grimoires/from_home.md", "x");
      EXPECT_EQ(c.complete({"brolt", "cast", "-n", ""}), std::vector<std::string>{"from_home"})
          << shell << " XDG_CONFIG_HOME=" << xdg;
    }
  }
}

TEST(CompletionsE2E, ZshRegistersTheFunction) {
  Completion c("zsh");
  c.program = shell_path("zsh").value_or("/bin/zsh");
  // From a folder on $fpath through compinit, and by sourcing the file after compinit.
  const RunResult r =
      c.run_shell({"-f", "-c",
                   "fpath=(\"$1\" $fpath); autoload -Uz compinit; compinit -u -D; print -r -- "
                   "${_comps[brolt]}; unset '_comps[brolt]'; source \"$1/_brolt\"; print -r -- "
                   "${_comps[brolt]}",
                   "zsh", c.script.parent_path().string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "_brolt\n_brolt\n");
  EXPECT_EQ(r.err, "");
}

TEST(CompletionsE2E, BashRegistersTheFunction) {
  Completion c("bash");
  c.program = shell_path("bash").value_or("/bin/bash");
  const RunResult r =
      c.run_shell({"-c", "source \"$1\" && complete -p brolt", "bash", c.script.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "complete -F _brolt brolt\n");
}

}  // namespace
}  // namespace test
