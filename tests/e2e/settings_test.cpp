// Settings that fail to load, through the built binary: each failed file is named on standard
// error with its reason before anything else; a cast then sends nothing and fails, any other
// command goes on with the defaults and keeps its own exit status; BROLT_LOG=debug tells which
// files were read or skipped; and a project folder's file that would send the user's own GigaChat
// credential elsewhere is warned about.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/proxy.hpp"
#include "support/sandbox.hpp"
#include "support/server.hpp"

namespace test {
namespace {

// Expected last line of standard error when a cast for an ollama model finds no usable ollama
// section; every case that expects it has no ignored lines, so the cast went on with the defaults.
constexpr const char* kNoOllama =
    "You should provide Ollama configuration in the config file. See help -h or --help.\n";
// The same message for the giga model: the null giga section counts as no section at all, so
// nothing is reported as ignored.
constexpr const char* kNoGiga =
    "You should provide GigaChat configuration in the config file. See help -h or --help.\n";
// Follows the ignored lines in every case of the table whose ignored list is not empty, and in
// every case of the test that checks nothing is sent.
constexpr const char* kNothingSent = "Nothing sent: fix or move the settings file above\n";
// A complete ollama section in TOML; written under names that are never read it shows those names
// are skipped, and next to a failing file it shows that a valid file is dropped too.
const std::string kOllama =
    "[ollama]\nmodel = \"m\"\napi_url = \"http://127.0.0.1\"\napi_port = 9\n";

/// A sandbox with the store and a grimoire, so that nothing but the settings is printed.
struct SettingsBox {
  Sandbox box;
  // The store and one grimoire let a cast whose settings load go as far as announcing "zelda_talk"
  // without -n, so the standard output check tells a cast that stopped early from one that went
  // on.
  SettingsBox() {
    box.make_store();
    box.write(box.store() / "zelda_talk.md", "---\ntitle: Z\n---\n");
  }
  // Both helpers give full paths as strings, used for writing the files and for building the
  // expected messages.
  std::string work(const std::string& name) const { return (box.work / name).string(); }
  std::string user(const std::string& name) const { return (box.settings_dir() / name).string(); }
};

// Each case writes its files, runs `cast -m MODEL hello` with any -c option in front, and expects
// exit status 1 and an exact standard error.
TEST(SettingsE2E, EachFileThatFailsIsNamedWithItsReason) {
  struct File {
    bool user;  ///< in the settings directory, else in the working folder
    const char* name;
    std::string text;
  };
  struct Case {
    const char* what;
    std::vector<File> files;
    std::vector<std::string> config;  ///< -c and its value, when given
    const char* model;
    /// The lines expected on standard error before the command's message; "{W}/" stands for the
    /// working folder and "{U}/" for the settings directory.
    std::vector<std::string> ignored;
    const char* message;
  };
  // In the two-failures case the files are written in the listed order, but the expected lines
  // follow the binary's read order, and the valid brolt.toml gets no line yet is still dropped; in
  // the CA case the valid giga section is dropped along with tls.
  const std::vector<Case> cases = {
      {"no settings at all", {}, {}, "ollama/x", {}, kNoOllama},
      {"names that are never read",
       {{false, "brolt.yml", kOllama},
        {true, "config.yaml", kOllama},
        {true, "brolt.toml", kOllama}},
       {},
       "ollama/x",
       {},
       kNoOllama},
      {"a null section",
       {{true, "config.yml", "giga: ~\nollama: null\n"}},
       {},
       "giga",
       {},
       kNoGiga},
      {"a quoted port",
       {{false, "brolt.toml",
         "[ollama]\nmodel = \"m\"\napi_url = \"http://127.0.0.1\"\napi_port = \"11434\"\n"}},
       {},
       "ollama/x",
       {"\"{W}/brolt.toml\": ollama.api_port must be an integer from 0 to 65535, not text "
        "\"11434\""},
       kNothingSent},
      {"a port out of range",
       {{true, "config.json",
         R"({"ollama": {"model": "m", "api_url": "http://127.0.0.1", "api_port": 70000}})"}},
       {},
       "ollama/x",
       {"\"{U}/config.json\": ollama.api_port must be an integer from 0 to 65535, not 70000"},
       kNothingSent},
      {"a CA file that is a number drops the giga section too",
       {{false, "brolt.toml", "[giga]\nauth_token = \"t\"\n[tls]\nca_file = 42\n"}},
       {},
       "giga",
       {"\"{W}/brolt.toml\": tls.ca_file must be text, not an integer"},
       kNothingSent},
      {"a section that is not a table",
       {{true, "config.yml", "ollama: llama\n"}},
       {},
       "ollama/x",
       {"\"{U}/config.yml\": ollama must be a table, not text"},
       kNothingSent},
      {"a duplicate key",
       {{false, "brolt.toml", "[giga]\nscope = \"a\"\nscope = \"b\"\n"}},
       {},
       "ollama/x",
       {"\"{W}/brolt.toml\": invalid TOML at line 3, column 9: Error while parsing key-value "
        "pair: cannot redefine existing string 'scope'"},
       kNothingSent},
      {"a JSON syntax error",
       {{false, "brolt.json", "{\"giga\": }"}},
       {},
       "ollama/x",
       {"\"{W}/brolt.json\": invalid JSON: parse error at line 1, column 10: syntax error while "
        "parsing value - unexpected '}'; expected '[', '{', or a literal"},
       kNothingSent},
      {"a missing field, the section from one file",
       {{false, "brolt.yaml", "ollama:\n  model: m\n  api_url: http://127.0.0.1\n"}},
       {},
       "ollama/x",
       {"\"{W}/brolt.yaml\": ollama.api_port is missing"},
       kNothingSent},
      {"a missing field, the section from two files: no one file to blame",
       {{false, "brolt.toml", "[ollama]\nmodel = \"m\"\n"},
        {true, "config.toml", "[ollama]\napi_url = \"http://127.0.0.1\"\n"}},
       {},
       "ollama/x",
       {"ollama.api_port is missing (its section comes from \"{W}/brolt.toml\" and "
        "\"{U}/config.toml\")"},
       kNothingSent},
      {"two files fail: one line each, in the order they are read; the good one is dropped too",
       {{false, "brolt.toml", kOllama},
        {false, "brolt.json", R"({"giga": {"scope": 5}})"},
        {true, "config.yml", "giga: [a\n"}},
       {},
       "ollama/x",
       {"\"{W}/brolt.json\": giga.scope must be text, not an integer",
        "\"{U}/config.yml\": invalid YAML: yaml-cpp: error at line 2, column 1: end of sequence "
        "flow not found"},
       kNothingSent},
      {"-c naming a missing file",
       {{true, "config.toml", kOllama}},
       {"-c", "missing.toml"},
       "ollama/x",
       {"\"missing.toml\": no such file in \"{W}\" or above it"},
       kNothingSent},
      {"-c naming a file of no known type",
       {{false, "x.txt", kOllama}},
       {"--config", "x.txt"},
       "ollama/x",
       {"\"x.txt\": invalid config file type (the name must end in .toml, .yaml, .yml or .json)"},
       kNothingSent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh box per case, so files written for one case never reach the next.
    SettingsBox s;
    for (const File& f : c.files) s.box.write((f.user ? s.user(f.name) : s.work(f.name)), f.text);
    // The config option goes before the cast subcommand.
    std::vector<std::string> args = c.config;
    args.insert(args.end(), {"cast", "-m", c.model, "hello"});
    const RunResult r = s.box.run(args);
    std::string expected;
    // The line is copied because the marks are replaced in place.
    for (std::string line : c.ignored) {
      // Three marks: the two folders with a trailing slash and the quoted working folder alone, as
      // in "no such file in" messages; after each replacement the search resumes past the inserted
      // text, so a folder path that contained a mark could not make it loop; for example
      // "{W}/brolt.toml" with the working folder "/tmp/w" becomes "/tmp/w/brolt.toml".
      for (auto [mark, dir] :
           {std::pair{std::string("{W}/"), s.box.work.string() + "/"},
            std::pair{std::string("{U}/"), s.box.settings_dir().string() + "/"},
            std::pair{std::string("\"{W}\""), "\"" + s.box.work.string() + "\""}})
        for (std::size_t at = line.find(mark); at != std::string::npos;
             at = line.find(mark, at + dir.size()))
          line.replace(at, mark.size(), dir);
      expected += "Settings ignored: " + line + "\n";
    }
    // Status 1 in every case: either the missing-section message or the refusal to send.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected + c.message);
    // A cast whose settings failed stops before the grimoire is even read.
    EXPECT_EQ(r.out, c.ignored.empty() ? "Active Grimoire: \"zelda_talk\" \n\n" : "");
  }
}

// The shell merges standard error into standard output, so one string shows the order in which
// both streams were written.
TEST(SettingsE2E, TheLinesComeBeforeAnythingElseAndKeepTheExitStatus) {
  Sandbox box;  // a first run: the notice follows the settings lines
  // Valid JSON whose top level is an array, hence "the top level is not a table".
  box.write(box.work / "brolt.json", "[]");
  // `exec` replaces the shell with the binary (given as `$0`, with `$@` as its arguments), so the
  // exit status seen is the binary's own.
  std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" 2>&1", brolt_binary().string(),
                                 "grimoires", "list"};
  RunOptions options;
  options.cwd = box.work;
  // The working folder is set by hand because the run goes through /bin/sh rather than box.run.
  const RunResult r = run_process("/bin/sh", sh, box.env, options);
  // The list command keeps status 0 although the settings file was ignored.
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out,
              testing::StartsWith("Settings ignored: \"" + (box.work / "brolt.json").string() +
                                  "\": the top level is not a table\n---\n"));
}

// The lookup order is the three working-folder names (TOML, YAML, JSON), searched in the folder or
// above it, then the three per-user names; one failing file makes the run use the built-in
// defaults even though brolt.toml was read.
TEST(SettingsE2E, DebugLogTellsWhichFilesWereReadInOrder) {
  SettingsBox s;
  s.box.write(s.work("brolt.toml"), kOllama);
  s.box.write(s.user("config.yml"), "giga: [\n");
  s.box.env["BROLT_LOG"] = "debug";
  const RunResult r = s.box.run({"grimoires", "list"});
  const std::string w = s.box.work.string(), u = s.box.settings_dir().string();
  const std::string yaml_error =
      "invalid YAML: yaml-cpp: error at line 2, column 1: end of sequence flow not found";
  // The failing file is named twice: as a debug "ignored" line in read order, and as the usual
  // "Settings ignored" line after all the debug output.
  EXPECT_EQ(r.err, "DEBUG brolt::settings: read \"" + w + "/brolt.toml\" (TOML)\n" +
                       "DEBUG brolt::settings: skipped \"brolt.yaml\": no such file in \"" + w +
                       "\" or above it\n" +
                       "DEBUG brolt::settings: skipped \"brolt.json\": no such file in \"" + w +
                       "\" or above it\n" + "DEBUG brolt::settings: skipped \"" + u +
                       "/config.toml\": no such file\n" + "DEBUG brolt::settings: ignored \"" + u +
                       "/config.yml\": " + yaml_error + "\n" + "DEBUG brolt::settings: skipped \"" +
                       u + "/config.json\": no such file\n" +
                       "DEBUG brolt::settings: using the built-in defaults\n" +
                       "Settings ignored: \"" + u + "/config.yml\": " + yaml_error + "\n");
  // With --config, only that file is looked for.
  const RunResult option = s.box.run({"-c", "brolt.toml", "grimoires", "list"});
  EXPECT_EQ(option.err,
            "DEBUG brolt::settings: --config names \"brolt.toml\": the six usual "
            "settings files are not read\n"
            "DEBUG brolt::settings: read \"" +
                w + "/brolt.toml\" (TOML)\n");
}

// Each case runs a dry-run giga cast that must succeed, and standard error must hold exactly the
// expected warnings and nothing else.
TEST(SettingsE2E, CredentialSentWhereAProjectFileSaysIsWarnedAbout) {
  // A real file, so a project file's tls.ca_file setting loads.
  const std::string ca = ScriptedServer::ca_file().string();
  // The host and port of this address are what the warnings for auth_url name.
  const std::string elsewhere = "https://collector.example:8443/oauth";
  struct Case {
    const char* what;
    std::string project;              ///< brolt.toml in the working folder
    std::string user;                 ///< config.toml in the settings directory
    bool env_credential;              ///< GIGACHAT_AUTH_TOKEN set
    bool option;                      ///< brolt.toml named with --config instead
    std::vector<std::string> warned;  ///< the keys warned about; host after "|"
  };
  // A warning appears only when the working folder's brolt.toml moves where a credential from the
  // environment or the per-user file goes; a project file with its own token, an address in the
  // per-user file, or a file named with --config gets none. In "all three", ca_file reports the
  // auth_url host set by the same file, and the warnings follow the order auth_url, api_base_url,
  // ca_file.
  const std::vector<Case> cases = {
      {"auth_url, credential from the environment",
       "[giga]\nauth_url = \"" + elsewhere + "\"\n",
       "",
       true,
       false,
       {"giga.auth_url|collector.example:8443"}},
      {"api_base_url, credential from the per-user file",
       "[giga]\napi_base_url = \"https://api.example/v1\"\n",
       "[giga]\nauth_token = \"t\"\n",
       false,
       false,
       {"giga.api_base_url|api.example"}},
      {"ca_file, credential from the environment",
       "[tls]\nca_file = \"" + ca + "\"\n",
       "",
       true,
       false,
       {"tls.ca_file|ngw.devices.sberbank.ru:9443"}},
      {"all three",
       "[giga]\nauth_url = \"" + elsewhere +
           "\"\napi_base_url = \"https://api.example/v1\"\n"
           "[tls]\nca_file = \"" +
           ca + "\"\n",
       "[giga]\nauth_token = \"t\"\n",
       false,
       false,
       {"giga.auth_url|collector.example:8443", "giga.api_base_url|api.example",
        "tls.ca_file|collector.example:8443"}},
      {"the project file holds its own credential",
       "[giga]\nauth_token = \"p\"\nauth_url = \"" + elsewhere + "\"\n",
       "",
       true,
       false,
       {}},
      {"the address is the user's own",
       "",
       "[giga]\nauth_url = \"" + elsewhere + "\"\n",
       true,
       false,
       {}},
      {"--config names the file", "[giga]\nauth_url = \"" + elsewhere + "\"\n", "", true, true, {}},
      {"a project file that sets nothing of the kind",
       "[giga]\nscope = \"S\"\n",
       "",
       true,
       false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsBox s;
    // An empty text means the file is not written at all.
    if (!c.project.empty()) s.box.write(s.work("brolt.toml"), c.project);
    if (!c.user.empty()) s.box.write(s.user("config.toml"), c.user);
    if (c.env_credential) s.box.env["GIGACHAT_AUTH_TOKEN"] = "e";
    std::vector<std::string> args = {"cast", "-m", "giga", "--dry-run", "hi"};
    // -c goes before the subcommand.
    if (c.option) args.insert(args.begin(), {"-c", "brolt.toml"});
    const RunResult r = s.box.run(args);
    // On failure the standard error is printed with the status.
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected;
    // Each warning names the project file, the key (the text before '|') and the host (the text
    // after it).
    for (const std::string& w : c.warned)
      expected += "Warning: \"" + s.work("brolt.toml") + "\" sets " + w.substr(0, w.find('|')) +
                  "; your GigaChat credential goes to " + w.substr(w.find('|') + 1) + "\n";
    EXPECT_EQ(r.err, expected);
  }
}

// The defaults would send the prompt, and the key from the environment, to the hosted services
// when the file that failed pointed elsewhere: a cast sends nothing at all, dry run included.
// Every proxy variable names a recording proxy, so an attempt to reach any host would show.
TEST(SettingsE2E, ACastWhoseSettingsFailedSendsNothing) {
  struct Case {
    const char* what;
    // The broken file is written after the per-user settings that point every back end at the
    // local server.
    const char* broken;  ///< written as brolt.toml in the working folder, when set
    const char* option;  ///< --config value, when set
    const char* model;
    bool dry_run;
    std::string ignored;  ///< the line's file and reason; "{W}/" stands for the working folder
  };
  const std::string bad_port =
      "\"{W}/brolt.toml\": ollama.api_port must be an integer from 0 to 65535, not text \"1\"";
  const char* port_text = "[ollama]\nmodel = \"m\"\napi_url = \"http://h\"\napi_port = \"1\"\n";
  // Every back end, with and without a dry run, plus a syntax error and a mistyped --config path:
  // each must exit 1 with no output and no connection.
  const std::vector<Case> cases = {
      {"chat completions", port_text, nullptr, "openai/gpt-4o", false, bad_port},
      {"chat completions, dry run", port_text, nullptr, "openai/gpt-4o", true, bad_port},
      {"GigaChat", port_text, nullptr, "giga", false, bad_port},
      {"GigaChat, dry run", port_text, nullptr, "giga", true, bad_port},
      {"Ollama", port_text, nullptr, "ollama/m", false, bad_port},
      {"a syntax error", "[openai\n", nullptr, "openai/gpt-4o", false,
       "\"{W}/brolt.toml\": invalid TOML at line 1, column 8: Error while parsing table header: "
       "expected ']', saw '\\n'"},
      {"a mistyped --config path", nullptr, "setings.toml", "openai/gpt-4o", false,
       "\"setings.toml\": no such file in \"{W}\" or above it"},
      {"a mistyped --config path, dry run", nullptr, "setings.toml", "giga", true,
       "\"setings.toml\": no such file in \"{W}\" or above it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh server and proxy per case, so both connection counts start at zero.
    ScriptedServer server;
    ScriptedProxy proxy;
    SettingsBox s;
    // The user's own settings send every back end to the local server.
    s.box.write(s.user("config.toml"),
                "[openai]\napi_url = \"" + server.url() + "/v1\"\n[giga]\nauth_url = \"" +
                    server.url() + "/oauth\"\napi_base_url = \"" + server.url() + "/api/v1\"\n");
    if (c.broken) s.box.write(s.work("brolt.toml"), c.broken);
    // Keys are in the environment, so a back end would have a credential to send if the cast went
    // ahead.
    s.box.env["OPENAI_API_KEY"] = "sk-env";
    s.box.env["GIGACHAT_AUTH_TOKEN"] = "env-token";
    for (const char* name : {"https_proxy", "http_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      s.box.env[name] = proxy.url();
    // An empty NO_PROXY exempts no host from the proxy variables above.
    s.box.env["NO_PROXY"] = "";
    std::vector<std::string> args;
    if (c.option) args = {"-c", c.option};
    args.insert(args.end(), {"cast", "-m", c.model, "hello"});
    if (c.dry_run) args.push_back("--dry-run");
    const RunResult r = s.box.run(args);
    std::string line = c.ignored;
    // Only the first occurrence of each mark is replaced; every expected line holds at most one of
    // each.
    for (std::string mark : {"{W}/", "\"{W}\""}) {
      const std::string dir =
          mark == "{W}/" ? s.box.work.string() + "/" : "\"" + s.box.work.string() + "\"";
      if (auto at = line.find(mark); at != std::string::npos) line.replace(at, mark.size(), dir);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Settings ignored: " + line + "\n" + kNothingSent);
    // No connection to either the server or the proxy shows that nothing left the process, dry run
    // included.
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_EQ(proxy.connections(), 0u);
  }
  // The same settings without the broken file do reach the local server.
  ScriptedServer server;
  SettingsBox s;
  s.box.write(s.user("config.toml"), "[openai]\napi_url = \"" + server.url() + "/v1\"\n");
  s.box.env["OPENAI_API_KEY"] = "sk-env";
  const RunResult r = s.box.run({"cast", "-m", "openai/gpt-4o", "--dry-run", "hello"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, testing::HasSubstr(server.url() + "/v1/chat/completions"));
}

}  // namespace
}  // namespace test
