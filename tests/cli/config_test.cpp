/*
 * Tests how brolt::Config gathers its settings. The built-in values come first, then the two
 * GIGACHAT_ environment variables, then up to six files applied in a fixed order. The first three
 * are brolt.toml, brolt.yaml and brolt.json, each found by searching upward from the working
 * directory. The last three are config.toml, config.yml and config.json in the per-user settings
 * directory. A --config path replaces all six with that one file. Every test runs in a fixture
 * that keeps lookups inside a sandbox, writes files, parses them, and checks the merged values,
 * where each value came from, or the message when a load fails.
 */
#include "settings/config.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <string>
#include <thread>

#include "env_guard.hpp"
#include "settings/configfile.hpp"
#include "settings/dirs.hpp"
#include "support/sandbox.hpp"
#include "text/quote.hpp"

namespace {

namespace fs = std::filesystem;

/// A sandbox whose settings directory and working directory (work/a/b, for the upward lookup)
/// this process uses, with neither GIGACHAT_ variable set.
class ConfigTest : public ::testing::Test {
 protected:
  // Both config-home variables point into the sandbox, so no real per-user file is ever read. The
  // working directory has to exist before the process can change into it.
  void SetUp() override {
    env.set("XDG_CONFIG_HOME", box.config_home.string());
    env.set("HOME", box.home.string());
    env.unset("GIGACHAT_AUTH_TOKEN");
    env.unset("GIGACHAT_API_SCOPE");
    fs::create_directories(cwd);
    env.chdir(cwd);
  }
  /// Writes a settings file in the settings directory.
  void user_file(const std::string& name, std::string_view text) {
    // settings_dir() is the directory that the three per-user files are read from, so a file
    // written here is found only if its name is one of those three.
    box.write(box.settings_dir() / name, text);
  }
  // With nullopt this does the six-file lookup; with a path it acts like --config. On failure it
  // records the message as a test failure and returns a default Config, so the caller can keep
  // checking instead of dereferencing an empty result.
  brolt::Config load(std::optional<fs::path> path = std::nullopt) {
    auto config = brolt::Config::parse(path);
    EXPECT_TRUE(config) << (config ? "" : config.error().message);
    return config ? *config : brolt::Config{};
  }
  // This is the mirror of load: it expects the parse to fail and returns the message. If the parse
  // succeeds, it records a failure and returns an empty string.
  std::string load_error(std::optional<fs::path> path = std::nullopt) {
    auto config = brolt::Config::parse(path);
    EXPECT_FALSE(config);
    return config ? "" : config.error().message;
  }

  test::Sandbox box;
  test::EnvGuard env;
  // This member is declared after box, so box.work already exists when it is initialized. Three
  // levels below the sandbox leaves work and the root above it, where project files can be placed
  // for the upward search.
  fs::path cwd = box.work / "a" / "b";
};

// These are the values when no file or environment variable sets anything: no ollama section and a
// giga section with the personal scope and two fixed URLs. token is empty unless the caller
// expects one from GIGACHAT_AUTH_TOKEN.
void expect_defaults(const brolt::Config& c, const std::optional<std::string>& token = {}) {
  EXPECT_FALSE(c.ollama);
  ASSERT_TRUE(c.giga);
  EXPECT_EQ(c.giga->auth_token, token);
  EXPECT_EQ(c.giga->scope, "GIGACHAT_API_PERS");
  EXPECT_EQ(c.giga->auth_url, "https://ngw.devices.sberbank.ru:9443/api/v2/oauth");
  EXPECT_EQ(c.giga->api_base_url, "https://gigachat.devices.sberbank.ru/api/v1");
}

TEST_F(ConfigTest, NoFilesGiveTheDefaults) {
  // A load that finds nothing to read must give the same result as Config::defaults().
  expect_defaults(load());
  expect_defaults(brolt::Config::defaults());
}

// The environment sits above the built-in values and below every file. A file value replaces the
// environment value, and a value that is not valid UTF-8 is ignored.
TEST_F(ConfigTest, EnvironmentDefaultsAndFilesOverThem) {
  env.set("GIGACHAT_AUTH_TOKEN", "from-env");
  env.set("GIGACHAT_API_SCOPE", "GIGACHAT_API_CORP");
  brolt::Config c = load();
  EXPECT_EQ(c.giga->auth_token, "from-env");
  EXPECT_EQ(c.giga->scope, "GIGACHAT_API_CORP");

  user_file("config.toml", "[giga]\nauth_token = \"from-file\"\nscope = \"S\"\n");
  c = load();
  EXPECT_EQ(c.giga->auth_token, "from-file");
  EXPECT_EQ(c.giga->scope, "S");

  env.set("GIGACHAT_AUTH_TOKEN", "bad\xff");
  env.set("GIGACHAT_API_SCOPE", "bad\xff");
  // With the file gone and both variables holding byte 0xff, which is not valid UTF-8, only the
  // built-in values remain.
  fs::remove(box.settings_dir() / "config.toml");
  expect_defaults(load());  // values that are not UTF-8 count as unset
}

// The six files in order: each later one overrides the earlier ones.
TEST_F(ConfigTest, SixFilesLayerInOrder) {
  struct File {
    fs::path path;
    std::string text;
  };
  // The files are listed from lowest to highest priority, and the project files sit at three
  // depths: work, work/a and the working directory.
  const File files[] = {
      {box.work / "brolt.toml", "[giga]\nscope = \"brolt.toml\"\n"},
      {box.work / "a" / "brolt.yaml", "giga:\n  scope: brolt.yaml\n"},
      {cwd / "brolt.json", R"({"giga": {"scope": "brolt.json"}})"},
      {box.settings_dir() / "config.toml", "[giga]\nscope = \"config.toml\"\n"},
      {box.settings_dir() / "config.yml", "giga:\n  scope: config.yml\n"},
      {box.settings_dir() / "config.json", R"({"giga": {"scope": "config.json"}})"},
  };
  // Each pass adds one more file, so the newest file must beat all the earlier ones. For example,
  // after the third pass the scope is "brolt.json" even though brolt.toml and brolt.yaml are still
  // present.
  for (const File& file : files) {
    box.write(file.path, file.text);
    EXPECT_EQ(load().giga->scope, file.path.filename().string());
  }
}

// Tables merge key by key, not as whole tables. model comes from config.toml ("qwen" over
// "llama"), api_url survives from brolt.toml, api_port 1 is replaced by config.json's 11434, and
// the unknown "extra" table is ignored.
TEST_F(ConfigTest, TablesMergeAcrossFiles) {
  box.write(box.work / "brolt.toml",
            "[ollama]\nmodel = \"llama\"\napi_url = \"http://127.0.0.1\"\napi_port = 1\n");
  user_file("config.toml", "[ollama]\nmodel = \"qwen\"\n[giga]\nscope = \"S\"\n");
  user_file("config.json", R"({"ollama": {"api_port": 11434}, "extra": {"x": 1}})");
  const brolt::Config c = load();
  ASSERT_TRUE(c.ollama);
  EXPECT_EQ(c.ollama->model, "qwen");
  EXPECT_EQ(c.ollama->api_url, "http://127.0.0.1");
  EXPECT_EQ(c.ollama->api_port, 11434);
  EXPECT_EQ(c.giga->scope, "S");
  EXPECT_EQ(c.giga->auth_url, "https://ngw.devices.sberbank.ru:9443/api/v2/oauth");
}

// An explicit null replaces the value below it, including the token from the environment, while
// keys that are left unset keep their defaults.
TEST_F(ConfigTest, NullsReplaceValues) {
  env.set("GIGACHAT_AUTH_TOKEN", "from-env");
  user_file("config.json", R"({"giga": {"auth_token": null, "auth_url": null}})");
  brolt::Config c = load();
  ASSERT_TRUE(c.giga);
  EXPECT_EQ(c.giga->auth_token, std::nullopt);
  EXPECT_EQ(c.giga->auth_url, std::nullopt);
  EXPECT_EQ(c.giga->scope, "GIGACHAT_API_PERS");

  fs::remove(box.settings_dir() / "config.json");
  // A null for the whole table removes the giga section entirely.
  user_file("config.yml", "giga: ~\n");
  EXPECT_FALSE(load().giga);
}

// The top-level `model` in each format and each layer: the last file that sets it wins, and is
// the file named as its source.
TEST_F(ConfigTest, ModelLayersAndItsFile) {
  EXPECT_EQ(load().model, std::nullopt);
  const std::pair<fs::path, std::string> files[] = {
      {box.work / "brolt.toml", "model = \"ollama/a\"\n"},
      {box.work / "a" / "brolt.yaml", "model: giga\n"},
      {cwd / "brolt.json", R"({"model": "ollama/c"})"},
      {box.settings_dir() / "config.toml", "model = \"ollama/d\"\n[giga]\nscope = \"S\"\n"},
      {box.settings_dir() / "config.yml", "model: 'ollama/e:7b'\n"},
      {box.settings_dir() / "config.json", R"({"model": "giga", "giga": {"scope": "J"}})"},
  };
  const char* want[] = {"ollama/a", "giga", "ollama/c", "ollama/d", "ollama/e:7b", "giga"};
  // Each pass adds a higher file that sets model. model_file must name that newest file, as the
  // path it was written to.
  for (std::size_t i = 0; i < std::size(files); ++i) {
    box.write(files[i].first, files[i].second);
    const brolt::Config c = load();
    EXPECT_EQ(c.model, want[i]) << files[i].first;
    EXPECT_EQ(c.model_file, files[i].first.string());
    EXPECT_FALSE(c.ollama);  // the model needs no ollama section, and sets none
  }
  // A later file that does not set it keeps the earlier one, and its file.
  box.write(box.settings_dir() / "config.json", R"({"giga": {"scope": "J"}})");
  // config.json still exists but no longer sets model, so config.yml's value and path show through
  // while config.json's giga.scope still applies.
  brolt::Config c = load();
  EXPECT_EQ(c.model, "ollama/e:7b");
  EXPECT_EQ(c.model_file, (box.settings_dir() / "config.yml").string());
  EXPECT_EQ(c.giga->scope, "J");
  // A null or an empty text in a later file clears it.
  for (const char* clear : {R"({"model": null})", R"({"model": ""})"}) {
    box.write(box.settings_dir() / "config.json", clear);
    c = load();
    EXPECT_EQ(c.model, std::nullopt) << clear;
    // Clearing the model also empties model_file.
    EXPECT_EQ(c.model_file, "") << clear;
  }
  box.write(box.settings_dir() / "config.json", "{}");
  box.write(box.settings_dir() / "config.yml", "model:\n");  // a YAML null over config.toml's
  EXPECT_EQ(load().model, std::nullopt);
  fs::remove(box.settings_dir() / "config.yml");
  // With config.yml removed and config.json set to "{}", config.toml is the highest file that
  // still sets model.
  EXPECT_EQ(load().model, "ollama/d");
  // --config: that file alone.
  box.write(box.work / "team.yaml", "model: giga\n");
  // A relative --config path is searched upward from work/a/b, which finds team.yaml two levels up
  // in work.
  c = load(fs::path("team.yaml"));
  EXPECT_EQ(c.model, "giga");
  EXPECT_EQ(c.model_file, (box.work / "team.yaml").string());
  // A missing --config file fails the load: the defaults, which set no model.
  EXPECT_NE(load_error(box.work / "missing.toml").find("no such file"), std::string::npos);
  EXPECT_EQ(brolt::Config::defaults().model, std::nullopt);
}

// settings::load parses text with no file behind it, so a model is read in every format but
// model_file stays empty.
TEST_F(ConfigTest, ModelWithoutAFile) {
  const std::pair<brolt::settings::Format, const char*> cases[] = {
      {brolt::settings::Format::toml, "model = \"giga\"\n"},
      {brolt::settings::Format::yaml, "model: giga\n"},
      {brolt::settings::Format::json, R"({"model": "giga"})"},
  };
  for (const auto& [format, text] : cases) {
    auto c = brolt::settings::load(text, format);
    ASSERT_TRUE(c) << text;
    EXPECT_EQ(c->model, "giga") << text;
    EXPECT_EQ(c->model_file, "") << text;
  }
}

TEST_F(ConfigTest, ProjectFilesAreLookedUpUpwardsEachOnItsOwn) {
  // root is above work, so this file is found two directories further up than the one written
  // next.
  box.write(box.root / "brolt.toml", "[giga]\nscope = \"far\"\n");
  EXPECT_EQ(load().giga->scope, "far");
  box.write(box.work / "brolt.toml", "[giga]\nscope = \"near\"\n");
  EXPECT_EQ(load().giga->scope, "near");
  // A directory of the wanted name never counts as the file.
  fs::create_directories(cwd / "brolt.toml");
  EXPECT_EQ(load().giga->scope, "near");
  // brolt.json from another directory than brolt.toml still applies, over it.
  box.write(box.work / "a" / "brolt.json", R"({"giga": {"auth_url": "u"}})");
  const brolt::Config c = load();
  EXPECT_EQ(c.giga->scope, "near");
  EXPECT_EQ(c.giga->auth_url, "u");
}

// Only the exact six names count. A project name with .yml, a per-user name with .yaml, or a
// project name placed in the settings directory are all skipped, so the defaults stand.
TEST_F(ConfigTest, MisnamedFilesAreNeverRead) {
  box.write(cwd / "brolt.yml", "giga:\n  scope: project-yml\n");
  user_file("config.yaml", "giga:\n  scope: user-yaml\n");
  user_file("brolt.toml", "[giga]\nscope = \"project name in the settings dir\"\n");
  expect_defaults(load());
}

TEST_F(ConfigTest, ConfigOptionExtensions) {
  // x.txt really exists, which shows that a file with a refused extension is rejected by its name
  // before it is read.
  box.write(cwd / "x.txt", "[giga]\nscope = \"x\"\n");
  struct Case {
    const char* path;
    bool valid_type;
  } cases[] = {
      {"x.txt", false},      {"x", false},    {".toml", false},     {"x.TOML", false},
      {"x.toml.bak", false}, {"x.", false},   {"dir.toml/", false}, {"x.toml", true},
      {"x.yaml", true},      {"x.yml", true}, {"x.json", true},     {"a.b/.c.json", true},
  };
  for (const auto& c : cases) {
    // Either way the file is not used, and it is named with the reason.
    const brolt::SettingsLoad loaded = brolt::Config::load(fs::path(c.path));
    EXPECT_FALSE(loaded.config) << c.path;
    ASSERT_EQ(loaded.problems.size(), 1u) << c.path;
    EXPECT_EQ(loaded.problems[0].file, fs::path(c.path));
    EXPECT_TRUE(loaded.problems[0].reason.starts_with(c.valid_type ? "no such file in "
                                                                   : "invalid config file type"))
        << c.path << ": " << loaded.problems[0].reason;
  }
}

// A --config file replaces all six files, so config.toml's "user" scope never applies and scope
// keeps its default.
TEST_F(ConfigTest, ConfigOptionReplacesTheSixFiles) {
  user_file("config.toml", "[giga]\nscope = \"user\"\n");
  box.write(box.work / "custom.yml", "giga:\n  auth_url: custom\n");
  // Relative: looked up from the working directory upwards.
  brolt::Config c = load(fs::path("custom.yml"));
  EXPECT_EQ(c.giga->auth_url, "custom");
  EXPECT_EQ(c.giga->scope, "GIGACHAT_API_PERS");
  // Absolute.
  c = load(box.work / "custom.yml");
  EXPECT_EQ(c.giga->auth_url, "custom");
  // Named but missing: a failure (the driver then uses the defaults), not the per-user file.
  EXPECT_EQ(load_error(fs::path("missing.toml")),
            "missing.toml: no such file in " + text::quoted(cwd.string()) + " or above it");
  // An absolute path is not searched for, so the message just says "no such file".
  EXPECT_EQ(load_error(box.root / "missing.json"),
            (box.root / "missing.json").string() + ": no such file");
  // With a directory part.
  box.write(box.work / "conf" / "b.json", R"({"giga": {"scope": "conf/b"}})");
  // A relative path with a directory part is still searched upward, which finds conf/b.json under
  // work.
  EXPECT_EQ(load(fs::path("conf/b.json")).giga->scope, "conf/b");
}

// The warning about a credential sent elsewhere relies on knowing who set each value.
TEST_F(ConfigTest, OriginsNameTheFileWhoseValueStands) {
  env.set("GIGACHAT_AUTH_TOKEN", "from-env");
  const fs::path project = box.write(
      box.work / "brolt.toml", "[giga]\nauth_url = \"p\"\nscope = \"p\"\n[tls]\nca_file = \"c\"\n");
  const fs::path user = box.write(box.settings_dir() / "config.json",
                                  R"({"giga": {"scope": "u", "api_base_url": null}})");
  const brolt::Config c = load();
  // A key with no entry in origins is treated as coming from the built-in defaults, with an empty
  // path.
  const auto origin = [&](const char* key) -> std::pair<brolt::Layer, fs::path> {
    auto it = c.origins.find(key);
    if (it == c.origins.end()) return {brolt::Layer::defaults, {}};
    return {it->second.layer, it->second.file};
  };
  EXPECT_EQ(origin("giga.auth_url"), std::pair(brolt::Layer::project, project));
  EXPECT_EQ(origin("giga.scope"), std::pair(brolt::Layer::user, user));         // the later file
  // A null counts as a value that stands, so it is recorded against the file that set it.
  EXPECT_EQ(origin("giga.api_base_url"), std::pair(brolt::Layer::user, user));  // a null too
  EXPECT_EQ(origin("tls.ca_file"), std::pair(brolt::Layer::project, project));
  // The token comes only from the environment, and it has no entry in origins.
  EXPECT_EQ(origin("giga.auth_token"), std::pair(brolt::Layer::defaults, fs::path()));
  // With --config, that file's layer.
  const brolt::Config option = load(project);
  // Passing the project file as --config records its keys under the option layer instead of the
  // project layer.
  EXPECT_EQ(option.origins.at("giga.auth_url").layer, brolt::Layer::option);
}

// Each case writes one project file whose value has the wrong type or is out of range, and any
// such file fails the whole parse. Ports must be whole numbers from 0 to 65535; quoted, float,
// boolean and over-64-bit values are refused.
TEST_F(ConfigTest, ExtractionFailures) {
  const std::string ollama = "model = \"m\"\napi_url = \"http://127.0.0.1\"\n";
  struct Case {
    const char* file;
    std::string text;
    const char* why;
  } cases[] = {
      {"brolt.toml", "[ollama]\n" + ollama, "api_port missing"},
      {"brolt.toml", "[ollama]\n" + ollama + "api_port = 65536\n", "port above 65535"},
      {"brolt.toml", "[ollama]\n" + ollama + "api_port = -1\n", "negative port"},
      {"brolt.toml", "[ollama]\n" + ollama + "api_port = \"11434\"\n", "quoted port (TOML)"},
      {"brolt.yaml", "ollama:\n  model: m\n  api_url: u\n  api_port: \"11434\"\n",
       "quoted port (YAML)"},
      {"brolt.yaml", "ollama:\n  model: m\n  api_url: u\n  api_port: '11434'\n",
       "single-quoted port (YAML)"},
      {"brolt.json", R"({"ollama": {"model": "m", "api_url": "u", "api_port": "11434"}})",
       "quoted port (JSON)"},
      {"brolt.toml", "[ollama]\n" + ollama + "api_port = 11434.0\n", "float port"},
      {"brolt.toml", "[ollama]\n" + ollama + "api_port = true\n", "boolean port"},
      {"brolt.toml", "[ollama]\nmodel = 5\napi_url = \"u\"\napi_port = 1\n", "model a number"},
      {"brolt.yaml", "ollama:\n  model: m\n  api_port: 1\n", "api_url missing"},
      {"brolt.yaml", "ollama:\n  model: m\n  api_url: u\n  api_port: 1e3\n", "port 1e3 (float)"},
      {"brolt.yaml", "ollama:\n  model: m\n  api_url: u\n  api_port: 99999999999999999999999\n",
       "port beyond 64 bits"},
      {"brolt.json", R"({"ollama": [1, 2]})", "ollama a list"},
      {"brolt.json", R"({"ollama": "llama"})", "ollama text"},
      {"brolt.toml", "giga = 5\n", "giga a number"},
      {"brolt.toml", "[giga]\nscope = 5\n", "scope a number"},
      {"brolt.toml", "[giga]\nscope = 1979-05-27\n", "scope a TOML date"},
      {"brolt.toml", "[giga]\nauth_url = 07:32:00\n", "a TOML time"},
      {"brolt.yaml", "giga:\n  scope: [a, b]\n", "scope a list"},
      {"brolt.yaml", "giga:\n  scope: true\n", "scope a YAML boolean"},
      {"brolt.yaml", "giga:\n  scope: 12\n", "scope a YAML integer"},
      {"brolt.json", R"({"giga": {"auth_token": {"a": 1}}})", "token a table"},
      {"brolt.toml", "model = 5\n", "model a number"},
      {"brolt.toml", "model = 1979-05-27\n", "model a TOML date"},
      {"brolt.toml", "[model]\nname = \"giga\"\n", "model a table"},
      {"brolt.yaml", "model: true\n", "model a YAML boolean"},
      {"brolt.yaml", "model: [giga]\n", "model a list"},
      {"brolt.json", R"({"model": {"ollama": "m"}})", "model a JSON object"},
  };
  // The file is removed after each case, so the cases never stack on each other.
  for (const auto& c : cases) {
    box.write(cwd / c.file, c.text);
    auto config = brolt::Config::parse(std::nullopt);
    EXPECT_FALSE(config) << c.why;
    // If the parse unexpectedly succeeds, this also reports whether an ollama section was read
    // from the refused file.
    if (config && config->ollama) ADD_FAILURE() << c.why << ": ollama read";
    fs::remove(cwd / c.file);
  }
}

// Both ends of the port range are accepted, and so are hex forms: 0x10 gives 16 in TOML and 0x1F
// gives 31 in YAML. An unknown key next to the port is ignored.
TEST_F(ConfigTest, AcceptedValues) {
  struct Case {
    const char* file;
    const char* text;
    std::uint16_t port;
  } cases[] = {
      {"brolt.toml", "[ollama]\nmodel = \"m\"\napi_url = \"u\"\napi_port = 65535\n", 65535},
      {"brolt.toml", "[ollama]\nmodel = \"m\"\napi_url = \"u\"\napi_port = 0\n", 0},
      {"brolt.toml", "[ollama]\nmodel = \"m\"\napi_url = \"u\"\napi_port = 0x10\n", 16},
      {"brolt.yaml", "ollama:\n  model: m\n  api_url: u\n  api_port: 11434\n  extra: [1]\n", 11434},
      {"brolt.yaml", "ollama: {model: m, api_url: u, api_port: 0x1F}\n", 31},
      {"brolt.json", R"({"ollama": {"model": "m", "api_url": "u", "api_port": 80}})", 80},
  };
  for (const auto& c : cases) {
    box.write(cwd / c.file, c.text);
    const brolt::Config config = load();
    ASSERT_TRUE(config.ollama) << c.text;
    EXPECT_EQ(config.ollama->api_port, c.port) << c.text;
    fs::remove(cwd / c.file);
  }
}

TEST_F(ConfigTest, NetTimeLimits) {
  using ms = std::chrono::milliseconds;
  // Neither timeout is set by default, which means there is no limit.
  EXPECT_FALSE(load().connect_timeout());  // absent by default: no limit
  EXPECT_FALSE(load().idle_timeout());
  struct Case {
    const char* file;
    const char* text;
    // Timeouts are written in seconds and compared as milliseconds: 10 gives 10000 and 2.5 gives
    // 2500. A null reads as unset.
    std::optional<ms> connect, idle;
  } accepted[] = {
      {"brolt.toml", "[net]\nconnect_timeout = 10\nidle_timeout = 2.5\n", ms(10000), ms(2500)},
      {"brolt.toml", "[net]\nidle_timeout = 0.0001\n", std::nullopt, ms(1)},  // at least 1 ms
      {"brolt.yaml", "net:\n  connect_timeout: 1\n", ms(1000), std::nullopt},
      {"brolt.json", R"({"net": {"idle_timeout": 30, "connect_timeout": null}})", std::nullopt,
       ms(30000)},
  };
  for (const auto& c : accepted) {
    box.write(cwd / c.file, c.text);
    const brolt::Config config = load();
    EXPECT_EQ(config.connect_timeout(), c.connect) << c.text;
    EXPECT_EQ(config.idle_timeout(), c.idle) << c.text;
    fs::remove(cwd / c.file);
  }
  // Zero, negative, quoted, boolean and too-large values, and a net that is not a table, are all
  // refused. The message names the file followed by ": net".
  const char* refused[] = {
      "[net]\nconnect_timeout = 0\n",    "[net]\nidle_timeout = -1\n",
      "[net]\nidle_timeout = \"5\"\n",   "[net]\nidle_timeout = 1e12\n",
      "[net]\nconnect_timeout = true\n", "net = 5\n",
  };
  for (const char* text : refused) {
    box.write(cwd / "brolt.toml", text);
    EXPECT_NE(load_error().find(": net"), std::string::npos) << text;
    fs::remove(cwd / "brolt.toml");
  }
  box.write(cwd / "brolt.toml", "[net]\nidle_timeout = 0\n");
  // The full message shows the allowed range: more than 0 seconds and at most a year.
  EXPECT_EQ(load_error(), (cwd / "brolt.toml").string() +
                              ": net.idle_timeout must be a number of seconds above 0 and at "
                              "most a year, not 0");
}

TEST_F(ConfigTest, BadFilesFailTheWholeLoad) {
  // These four inputs each nest 100000 brackets deep.
  const std::string deep_json = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_yaml = "giga: " + std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_toml = "a = " + std::string(100000, '[') + std::string(100000, ']');
  std::string deep_block = "giga:\n";
  // This builds 299 nested block keys, each indented one space more than the last.
  for (int i = 1; i < 300; ++i) deep_block += std::string(i, ' ') + "k:\n";
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  // Key a holds 10 items, and each of the keys b to j lists 10 aliases to the previous key.
  // Expanded, j would hold 10^10 items.
  for (char c = 'b'; c <= 'j'; ++c)
    laughs += std::string(1, c) + ": &" + c + " [*" + char(c - 1) + ", *" + char(c - 1) + ", *" +
              char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) +
              ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" + char(c - 1) + ", *" +
              char(c - 1) + "]\n";
  std::string binary;
  // 4096 bytes from a fixed formula, used as contents that are not text in any format.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xFF));
  struct Case {
    const char* file;
    std::string text;
    const char* why;
  } cases[] = {
      {"brolt.toml", "[giga\n", "TOML syntax error"},
      {"brolt.yaml", "giga: [a, b\n", "YAML syntax error"},
      {"brolt.json", "{\"giga\": }", "JSON syntax error"},
      {"brolt.json", "", "empty JSON"},
      {"brolt.json", "[1, 2]", "top level not a table (JSON)"},
      {"brolt.yaml", "- a\n- b\n", "top level not a table (YAML)"},
      {"brolt.yaml", "just text\n", "top level a scalar (YAML)"},
      {"brolt.toml", binary, "binary (TOML)"},
      {"brolt.yaml", binary, "binary (YAML)"},
      {"brolt.json", binary, "binary (JSON)"},
      {"brolt.json", deep_json, "deeply nested JSON"},
      {"brolt.yaml", deep_yaml, "deeply nested YAML flow"},
      {"brolt.yaml", deep_block, "deeply nested YAML blocks"},
      {"brolt.toml", deep_toml, "deeply nested TOML"},
      {"brolt.yaml", laughs, "aliases expanding to 10^10 nodes"},
      {"brolt.yaml", "giga:\n  scope: \"\xff\xfe\"\n", "YAML text not UTF-8"},
      {"brolt.toml", "[giga]\nscope = \"\xff\"\n", "TOML text not UTF-8"},
      {"brolt.json", "{\"giga\": {\"scope\": \"\xff\"}}", "JSON text not UTF-8"},
      {"brolt.json", std::string(1024 * 1024, ' ') + "{}", "larger than the limit"},
  };
  // A valid per-user file does not rescue the load.
  user_file("config.toml", "[giga]\nscope = \"user\"\n");
  // Each bad project file must fail the parse even though the per-user config.toml is valid.
  for (const auto& c : cases) {
    box.write(cwd / c.file, c.text);
    EXPECT_FALSE(brolt::Config::parse(std::nullopt)) << c.why;
    fs::remove(cwd / c.file);
  }
}

// The program loads its settings on a worker thread of the run time, whose stack is the default
// size of a new thread: deep nesting must be refused there too, not overflow it.
TEST_F(ConfigTest, DeepNestingOnAWorkerThread) {
  std::string deep_block = "giga:\n";
  // This builds 2999 levels of nested block sequences, each indented one space more.
  for (int i = 1; i < 3000; ++i) deep_block += std::string(i, ' ') + "- \n";
  const std::pair<const char*, std::string> files[] = {
      {"brolt.yaml", "giga: " + std::string(100'000, '{')},
      {"brolt.yaml", deep_block},
      {"brolt.json", std::string(100'000, '[')},
      {"brolt.toml", "a = " + std::string(100'000, '[')},
  };
  for (const auto& [name, text] : files) {
    box.write(cwd / name, text);
    bool loaded = true;
    // loaded starts as true, so it only becomes false if a parse run on the new thread's
    // default-sized stack returns a failure.
    std::thread([&] { loaded = bool(brolt::Config::parse(std::nullopt)); }).join();
    EXPECT_FALSE(loaded) << name;
    fs::remove(cwd / name);
  }
}

// Brackets inside quoted text, plain words and comments do not count as nesting.
TEST_F(ConfigTest, BracketsInYamlTextAreNotNesting) {
  const std::string many(200, '[');
  // Brackets are placed in a comment, in a double-quoted value with an escaped quote, in a
  // single-quoted value with a doubled quote, and in a plain value followed by a comment. The 200
  // brackets in each place must read as text.
  box.write(cwd / "brolt.yaml", "# " + many + "\ngiga:\n  scope: \"" + many +
                                    "\\\"\"\n  auth_url: '" + many + "''x'\n  api_base_url: a" +
                                    many + " # " + many + "\n");
  const brolt::Config c = load();
  EXPECT_EQ(c.giga->scope, many + "\"");
  EXPECT_EQ(c.giga->auth_url, many + "'x");
  // The trailing comment is dropped from the plain value, so only "a" followed by the brackets
  // remains.
  EXPECT_EQ(c.giga->api_base_url, "a" + many);
}

// Unlike an empty JSON file, which fails, an empty TOML or YAML file or a comment-only file sets
// nothing.
TEST_F(ConfigTest, EmptyTomlAndYamlFilesSetNothing) {
  box.write(cwd / "brolt.toml", "");
  box.write(cwd / "brolt.yaml", "");
  user_file("config.yml", "# only a comment\n");
  expect_defaults(load());
}

TEST_F(ConfigTest, UnreadableFileFailsTheLoad) {
  // A root process can read the file despite its permissions, so the test skips itself when run as
  // root.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not deny root";
  const fs::path file = box.write(cwd / "brolt.toml", "[giga]\n");
  fs::permissions(file, fs::perms::none);
  EXPECT_FALSE(brolt::Config::parse(std::nullopt));
}

// XDG_CONFIG_HOME is used only when it is an absolute path. A relative, empty or unset value falls
// back to HOME/.config. settings_dir() adds "brolt" to the result.
TEST_F(ConfigTest, UserConfigDirectory) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  } cases[] = {
      {"/x/conf", "/h", "/x/conf"},
      {"relative/conf", "/h", "/h/.config"},
      {"", "/h", "/h/.config"},
      {std::nullopt, "/h", "/h/.config"},
  };
  for (const auto& c : cases) {
    if (c.xdg)
      env.set("XDG_CONFIG_HOME", *c.xdg);
    else
      env.unset("XDG_CONFIG_HOME");
    if (c.home)
      env.set("HOME", *c.home);
    else
      env.unset("HOME");
    EXPECT_EQ(brolt::user_config_dir(), fs::path(c.expected));
    EXPECT_EQ(brolt::settings_dir(), fs::path(c.expected) / "brolt");
  }
  // Without HOME (or with it empty) the user database gives the home directory.
  env.unset("XDG_CONFIG_HOME");
  // When HOME is empty, the home directory comes from the user database, so only its shape can be
  // checked: absolute and ending in .config.
  env.set("HOME", "");
  const auto dir = brolt::user_config_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_absolute());
  EXPECT_EQ(dir->filename(), ".config");
}

}  // namespace
