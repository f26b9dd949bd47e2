// Rendered answers through the built binary: brolt runs on a pseudo-terminal of the test's own
// against the scripted server, and what it writes is applied to a model of the screen.

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <render/renderer.hpp>
#include <string>
#include <vector>

#include "e2e/ollama_cast.hpp"
#include "support/screen.hpp"

namespace test {
namespace {

constexpr unsigned kCols = 50, kRows = 20;

struct PtyResult {
  std::string out;  ///< everything the terminal received
  int status = -1;
};

/// Runs brolt with `args` in the sandbox's work folder, its standard output, input and error a
/// terminal of kCols × kRows.
PtyResult run_on_pty(const Sandbox& box, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env) {
  const ExecArrays exec(brolt_binary(), args, env);
  winsize size{};
  size.ws_col = kCols;
  size.ws_row = kRows;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) {
    ADD_FAILURE() << "forkpty failed";
    return {};
  }
  if (pid == 0) {
    if (::chdir(box.work.c_str()) != 0) ::_exit(126);
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    ::_exit(127);
  }
  PtyResult result;
  char buffer[4096];
  while (true) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 30'000) <= 0) {
      ADD_FAILURE() << "no end of output within 30 s";
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the child has closed its side
    result.out.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string record(const std::string& text, bool done = false) {
  return nlohmann::json{{"model", "m"},
                        {"created_at", "2024-01-01T00:00:00Z"},
                        {"response", text},
                        {"done", done}}
             .dump() +
         "\n";
}

/// `text` as streamed records of `size` bytes each, cut anywhere (inside characters too).
std::vector<std::string> records(const std::string& text, std::size_t size) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size(); at += size) {
    // Records carry whole characters: cut at the character's start.
    std::size_t end = std::min(text.size(), at + size);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    out.push_back(record(text.substr(at, end - at)));
    at = end - size;
  }
  out.push_back(record("", true));
  return out;
}

const std::string kAnswer =
    "# Colours of the sky\n\nThe sky is **blue** because of *Rayleigh* scattering: short "
    "wavelengths scatter more.\n\n- red: long\n- blue: short\n  - violet: shorter\n\n| colour | "
    "nm |\n|---|--:|\n| red | 700 |\n| blue | 450 |\n\n```sh\necho \x1b[31mred\n```\n"
    "> 空は青い 🌌\n\nDone \x1b]0;pwned\x07.";

struct Cast {
  OllamaCast c;
  ScriptedServer server;
  explicit Cast(const std::string& answer, bool stream = true, std::size_t piece = 7) {
    if (stream)
      server.expect(chunked(200, kNdjson, records(answer, piece), std::chrono::milliseconds(2)));
    else
      server.expect(reply(200, kJson, record(answer, true)));
    c.settings(server);
    c.box.env["TERM"] = "xterm-256color";
  }
  std::vector<std::string> args(bool stream, std::vector<std::string> extra = {}) const {
    std::vector<std::string> a = {"cast", "-n", "t", "-m", "ollama/m"};
    if (!stream) a.insert(a.end(), {"--stream", "false"});
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), {"why", "is", "the", "sky", "blue?"});
    return a;
  }
};

/// The screen that the announcement and the whole answer rendered at once give.
std::string expected_screen(const std::string& answer, bool style) {
  Screen screen(kCols, kRows);
  screen.write(announcement("t"));
  screen.write(render::render_whole(answer, render::Options{kCols, kRows, style, false}));
  return screen.text();
}

std::string screen_of(const std::string& bytes, std::string* errors = nullptr) {
  Screen screen(kCols, kRows, false);  // the terminal's own line discipline turned \n into \r\n
  screen.write(bytes);
  if (errors) *errors = screen.errors();
  return screen.text();
}

TEST(RenderEndToEnd, StreamedAndWholeAnswersEndOnTheSameScreen) {
  const std::string expected = expected_screen(kAnswer, true);
  for (const bool stream : {true, false}) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
      if (!stream && piece != 7) continue;
      Cast cast(kAnswer, stream, piece);
      const PtyResult r = run_on_pty(cast.c.box, cast.args(stream), cast.c.box.env);
      EXPECT_EQ(r.status, 0) << r.out;
      std::string errors;
      EXPECT_EQ(screen_of(r.out, &errors), expected) << "stream " << stream << " piece " << piece;
      EXPECT_EQ(errors, "");
      // The server's own sequences are shown, not obeyed.
      EXPECT_EQ(r.out.find("\x1b]"), std::string::npos);
      EXPECT_EQ(r.out.find("\x1b[31mred"), std::string::npos);
      EXPECT_NE(r.out.find("\\u{1b}[31mred"), std::string::npos);
    }
  }
}

TEST(RenderEndToEnd, NoColorKeepsTheLayoutWithoutStyles) {
  Cast cast(kAnswer);
  cast.c.box.env["NO_COLOR"] = "1";
  const PtyResult r = run_on_pty(cast.c.box, cast.args(true), cast.c.box.env);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(screen_of(r.out), expected_screen(kAnswer, false));
  EXPECT_EQ(r.out.find("\x1b[0"), std::string::npos) << "a style was written";
}

/// The bytes a terminal receives for `bytes` written by a program: \n as \r\n.
std::string as_on_terminal(const std::string& bytes) {
  std::string out;
  for (char c : bytes) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(RenderEndToEnd, RawBytesOnATerminalWhenRenderingIsOff) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;  ///< added
    std::vector<std::string> extra;
    std::string settings;  ///< added to brolt.toml
  };
  const std::vector<Case> cases = {
      {"--render never", {}, {"--render", "never"}, ""},
      {"TERM=dumb", {{"TERM", "dumb"}}, {}, ""},
      {"the setting", {}, {}, "render = \"never\"\n"},
      {"the option over the setting", {}, {"--render", "never"}, "render = \"always\"\n"},
  };
  for (const Case& k : cases) {
    Cast cast(kAnswer);
    for (const auto& [name, value] : k.env) cast.c.box.env[name] = value;
    if (!k.settings.empty()) {
      const std::string toml = read_file(cast.c.box.work / "brolt.toml");
      cast.c.box.write(cast.c.box.work / "brolt.toml", k.settings + toml);
    }
    const PtyResult r = run_on_pty(cast.c.box, cast.args(true, k.extra), cast.c.box.env);
    EXPECT_EQ(r.status, 0) << k.name;
    EXPECT_EQ(r.out, as_on_terminal(announcement("t") + kAnswer)) << k.name;
  }
}

TEST(RenderEndToEnd, RenderedIntoAPipeWhenAsked) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    std::string settings;
    std::map<std::string, std::string> env;
    unsigned width;
  };
  const std::vector<Case> cases = {
      {"--render always", {"--render", "always"}, "", {}, 80},
      {"the setting", {}, "render = \"always\"\n", {}, 80},
      {"COLUMNS", {"--render", "always"}, "", {{"COLUMNS", "30"}}, 30},
      {"TERM=dumb does not matter", {"--render", "always"}, "", {{"TERM", "dumb"}}, 80},
  };
  for (const Case& k : cases) {
    Cast cast(kAnswer);
    for (const auto& [name, value] : k.env) cast.c.box.env[name] = value;
    if (!k.settings.empty()) {
      const std::string toml = read_file(cast.c.box.work / "brolt.toml");
      cast.c.box.write(cast.c.box.work / "brolt.toml", k.settings + toml);
    }
    const RunResult r = cast.c.box.run(cast.args(true, k.extra));
    EXPECT_EQ(r.status, 0) << k.name << r.err;
    // No drafts into a pipe: the rendered rows alone.
    EXPECT_EQ(r.out, announcement("t") + render::render_whole(kAnswer, {k.width, 24, true, false}))
        << k.name;
  }
  // By default a pipe gets the bytes as they came.
  Cast cast(kAnswer);
  const RunResult r = cast.c.box.run(cast.args(true));
  EXPECT_EQ(r.out, announcement("t") + kAnswer);
}

/// Points the loader at a folder of the sandbox holding an empty file named as the Markdown
/// parser's library, which it then finds first and cannot load ("file too short").
void break_markdown_library(Sandbox& box) {
  const std::filesystem::path folder = box.root / "broken-lib";
  box.write(folder / render::markdown_library, "");
  box.env["LD_LIBRARY_PATH"] = folder.native();
}

/// Checks that `err` is one warning line naming the library and the loader's reason.
void expect_library_warning(const std::string& err, const std::string& what) {
  const std::string start = "Warning: cannot load " + std::string(render::markdown_library) + " (";
  EXPECT_EQ(err.rfind(start, 0), 0u) << what << ": " << err;
  EXPECT_NE(err.find("file too short"), std::string::npos) << what << ": " << err;
  EXPECT_TRUE(err.ends_with("): the answer is not rendered\n")) << what << ": " << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << what << ": " << err;
}

TEST(RenderEndToEnd, WithoutTheMarkdownLibraryTheAnswerComesAsItCameAndIsTold) {
  // Into a pipe: the same bytes as --render never prints, the warning besides, success.
  for (const bool stream : {true, false}) {
    Cast plain(kAnswer, stream);
    const RunResult expected = plain.c.box.run(plain.args(stream, {"--render", "never"}));
    ASSERT_EQ(expected.status, 0) << expected.err;
    ASSERT_EQ(expected.err, "");

    Cast cast(kAnswer, stream);
    break_markdown_library(cast.c.box);
    const RunResult r = cast.c.box.run(cast.args(stream, {"--render", "always"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected.out) << "stream " << stream;
    expect_library_warning(r.err, stream ? "streamed" : "whole");
  }
  // On a terminal (rendered by default): the warning, then the answer's bytes as they came.
  Cast cast(kAnswer);
  break_markdown_library(cast.c.box);
  const PtyResult r = run_on_pty(cast.c.box, cast.args(true), cast.c.box.env);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string head = as_on_terminal(announcement("t"));
  const std::string tail = as_on_terminal(kAnswer);
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  ASSERT_TRUE(r.out.ends_with(tail)) << r.out;
  ASSERT_GE(r.out.size(), head.size() + tail.size());
  std::string warning = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
  ASSERT_TRUE(warning.ends_with("\r\n")) << warning;
  warning.replace(warning.size() - 2, 2, "\n");
  expect_library_warning(warning, "terminal");
  // A cast that does not render never opens the library: no warning.
  Cast plain(kAnswer);
  break_markdown_library(plain.c.box);
  const RunResult quiet = plain.c.box.run(plain.args(true));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.out, announcement("t") + kAnswer);
  EXPECT_EQ(quiet.err, "");
}

TEST(RenderEndToEnd, AWrongSettingOrOptionIsTold) {
  Cast cast(kAnswer);
  const RunResult bad_option = cast.c.box.run(cast.args(true, {"--render", "sometimes"}));
  EXPECT_EQ(bad_option.status, 2);
  EXPECT_NE(bad_option.err.find("invalid value 'sometimes' [possible values: auto, always, never]"),
            std::string::npos)
      << bad_option.err;
  const std::string toml = read_file(cast.c.box.work / "brolt.toml");
  cast.c.box.write(cast.c.box.work / "brolt.toml", "render = true\n" + toml);
  const RunResult bad_setting = cast.c.box.run(cast.args(true, {"--dry-run"}));
  EXPECT_NE(bad_setting.err.find("render must be \"auto\", \"always\" or \"never\", not a boolean"),
            std::string::npos)
      << bad_setting.err;
}

}  // namespace
}  // namespace test
