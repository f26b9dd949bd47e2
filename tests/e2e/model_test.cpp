// Where a cast's model comes from, through the built binary: --model, then the grimoire's `model`,
// then the settings' `model` (any layer, any format), then the built-in default. The dry run's
// first line, the debug log and the unknown-model error name the place; real casts go where the
// chosen selector says.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "backend/backends.hpp"
#include "e2e/giga_cast.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

namespace fs = std::filesystem;

const std::string kUnknownTail = ": use " + brolt::known_selectors() + ".\n";

std::string quoted(const fs::path& path) { return "\"" + path.string() + "\""; }

/// The grimoire "t" with `front` added to its front matter (after the title).
std::string grimoire_with(const std::string& front) {
  return "---\ntitle: Test\n" + front + "---\n[//]: # (SYSTEM)\nBe brief.\n[//]: # (USER)\n";
}

/// A store with the grimoire "t", and brolt.toml with an optional top-level `model` over
/// [ollama] and [giga] sections pointing at the two servers.
struct ModelCast {
  Sandbox box;
  ScriptedServer ollama;
  ScriptedServer giga{Tls::yes};

  ModelCast() {
    box.make_store();
    box.env["SSL_CERT_FILE"] = ScriptedServer::ca_file().string();
    grimoire("");
    settings("");
  }
  void grimoire(const std::string& front) const {
    box.write(box.store() / "t.md", grimoire_with(front));
  }
  /// brolt.toml: `top` (top-level keys) and the two sections.
  void settings(const std::string& top) const {
    box.write(box.work / "brolt.toml",
              top + "[ollama]\nmodel = \"x\"\napi_url = \"" + ollama.url() +
                  "\"\napi_port = " + std::to_string(ollama.port()) + "\n[giga]\nauth_token = \"" +
                  kGigaCredential + "\"\nauth_url = \"" + giga.url() +
                  "/api/v2/oauth\"\napi_base_url = \"" + giga.url() + "/api/v1\"\n");
  }
  fs::path grimoire_path() const { return box.store() / "t.md"; }
  fs::path settings_path() const { return box.work / "brolt.toml"; }

  /// brolt cast -n t [-m MODEL] --stream false EXTRA... hi
  RunResult cast(const std::string& model, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"cast", "-n", "t"};
    if (!model.empty()) args.insert(args.end(), {"-m", model});
    args.insert(args.end(), {"--stream", "false"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("hi");
    return box.run(args);
  }
};

/// What a dry run prints after the announcement, up to the first request's URL.
std::string dry_run_head(const std::string& selector, const std::string& source,
                         const std::string& url) {
  return announcement("t") + "Model \"" + selector + "\" from " + source + "\n\nPOST " + url;
}

// Each source wins over every one after it, for either back end; the loser names the other one,
// so a wrong order shows as a wrong back end, not only a wrong line.
TEST(Model, EachSourceWinsOverTheOnesAfterIt) {
  struct Case {
    const char* note;
    std::string flag;      // -m value; empty: not given
    std::string front;     // grimoire front-matter lines
    std::string top;       // brolt.toml top-level lines
    std::string selector;  // expected
    enum { cli, grimoire, settings, builtin } source;
  };
  const std::vector<Case> cases = {
      {"--model (Ollama) over grimoire and settings", "ollama/cli", "model: giga\n",
       "model = \"giga\"\n", "ollama/cli", Case::cli},
      {"--model (GigaChat) over grimoire and settings", "giga", "model: ollama/g\n",
       "model = \"ollama/s\"\n", "giga", Case::cli},
      {"grimoire (Ollama) over settings", "", "model: ollama/g\n", "model = \"giga\"\n", "ollama/g",
       Case::grimoire},
      {"grimoire (GigaChat) over settings", "", "model:  giga \n", "model = \"ollama/s\"\n", "giga",
       Case::grimoire},
      {"settings (Ollama) over the built-in default", "", "", "model = \"ollama/s\"\n", "ollama/s",
       Case::settings},
      {"settings (GigaChat) over the built-in default", "", "model:\n", "model = \"giga\"\n",
       "giga", Case::settings},
      {"the built-in default; ollama.model takes no part", "", "", "", "ollama/llama3.1",
       Case::builtin},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.note);
    ModelCast c;
    c.grimoire(k.front);
    c.settings(k.top);
    const std::string source =
        k.source == Case::cli        ? "--model"
        : k.source == Case::grimoire ? "the grimoire " + quoted(c.grimoire_path())
        : k.source == Case::settings ? "the settings file " + quoted(c.settings_path())
                                     : "the built-in default";
    const bool to_giga = k.selector == "giga";
    const std::string url =
        to_giga ? c.giga.url() + "/api/v2/oauth\n" : c.ollama.url() + "/api/generate\n";
    const RunResult r = c.cast(k.flag, {"--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with(dry_run_head(k.selector, source, url))) << r.out;
    if (!to_giga) {  // the model name after "ollama/" is the one sent
      EXPECT_NE(r.out.find(R"({"model":")" + k.selector.substr(7) + R"(",)"), std::string::npos)
          << r.out;
    }
    EXPECT_EQ(c.ollama.connections() + c.giga.connections(), 0u);
  }
}

// Real casts follow the same choice: the request goes to the back end the grimoire or the
// settings name, with the model they name.
TEST(Model, RealCastsGoWhereTheChosenSelectorSays) {
  struct Case {
    const char* note;
    std::string front;
    std::string top;
    std::string ollama_model;  // empty: GigaChat
  };
  const std::vector<Case> cases = {
      {"grimoire: GigaChat", "model: giga\n", "model = \"ollama/s\"\n", ""},
      {"grimoire: Ollama", "model: ollama/mistral:7b\n", "model = \"giga\"\n", "mistral:7b"},
      {"settings: GigaChat", "", "model = \"giga\"\n", ""},
      {"settings: Ollama", "", "model = \"ollama/s\"\n", "s"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.note);
    ModelCast c;
    c.grimoire(k.front);
    c.settings(k.top);
    const bool to_giga = k.ollama_model.empty();
    if (to_giga) {
      c.giga.expect(giga_token_reply());
      c.giga.expect(giga_chat_reply("giga says"));
    } else {
      c.ollama.expect(reply(
          200, kJson, R"({"model":"m","created_at":"c","response":"ollama says","done":true})"));
    }
    const RunResult r = c.cast("");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              announcement("t") +
                  (to_giga ? "Used tokens: 3\nUser: hi\nAssistant: giga says\n" : "ollama says\n"));
    EXPECT_EQ(r.err, "");
    if (to_giga) {
      EXPECT_EQ(c.ollama.connections(), 0u);
      const auto requests = c.giga.requests();
      ASSERT_EQ(requests.size(), 2u);
      EXPECT_EQ(requests[0].target, "/api/v2/oauth");
      EXPECT_EQ(requests[1].target, "/api/v1/chat/completions");
    } else {
      EXPECT_EQ(c.giga.connections(), 0u);
      const auto requests = c.ollama.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].body,
                request_body("\"" + k.ollama_model + "\"", R"("hi")", R"("Be brief.")", false));
    }
  }
}

TEST(Model, AnUnknownSelectorNamesWhereItCameFrom) {
  ModelCast c;
  c.grimoire("model: g\tpt\n");
  c.settings("model = \"from-settings\"\n");
  RunResult r = c.cast("gpt");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, announcement("t"));
  EXPECT_EQ(r.err, "Unknown model \"gpt\" from --model" + kUnknownTail);

  // A control character in the grimoire's value is shown escaped.
  r = c.cast("");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, announcement("t"));
  EXPECT_EQ(r.err, "Unknown model \"g\\tpt\" from the grimoire " + quoted(c.grimoire_path()) +
                       kUnknownTail);

  c.grimoire("");
  r = c.cast("", {"--dry-run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, announcement("t"));
  EXPECT_EQ(r.err, "Unknown model \"from-settings\" from the settings file " +
                       quoted(c.settings_path()) + kUnknownTail);

  // A grimoire in a folder of the store, named by its own path.
  c.box.write(c.box.store() / "sub" / "deep.md", "---\nmodel: Giga\n---\n");
  r = c.box.run({"cast", "-n", "sub/deep", "hi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, announcement("sub/deep"));
  EXPECT_EQ(r.err, "Unknown model \"Giga\" from the grimoire " +
                       quoted(c.box.store() / "sub" / "deep.md") + kUnknownTail);
  EXPECT_EQ(c.ollama.connections() + c.giga.connections(), 0u);
}

// The settings key in each format and layer, merged as the other keys are: the value that wins
// and the file it came from both show in the message of a selector that names no back end.
TEST(Model, SettingsKeyInEveryFormatAndLayer) {
  struct Case {
    const char* note;
    std::map<std::string, std::string> files;  // "work/..." or "user/..." → text
    std::vector<std::string> config;           // -c PATH, when given
    std::string value;
    std::string file;  // where it came from
  };
  const std::vector<Case> cases = {
      {"brolt.toml", {{"work/brolt.toml", "model = \"t\"\n"}}, {}, "t", "work/brolt.toml"},
      {"brolt.yaml", {{"work/brolt.yaml", "model: y\n"}}, {}, "y", "work/brolt.yaml"},
      {"brolt.json", {{"work/brolt.json", R"({"model": "j"})"}}, {}, "j", "work/brolt.json"},
      {"config.toml", {{"user/config.toml", "model = \"ut\"\n"}}, {}, "ut", "user/config.toml"},
      {"config.yml", {{"user/config.yml", "model: 'uy'\n"}}, {}, "uy", "user/config.yml"},
      {"config.json", {{"user/config.json", R"({"model": "uj"})"}}, {}, "uj", "user/config.json"},
      {"a per-user file over a project file",
       {{"work/brolt.toml", "model = \"t\"\n"}, {"user/config.json", R"({"model": "uj"})"}},
       {},
       "uj",
       "user/config.json"},
      {"a later file without the key keeps it",
       {{"work/brolt.yaml", "model: y\n"}, {"user/config.toml", "[giga]\nscope = \"S\"\n"}},
       {},
       "y",
       "work/brolt.yaml"},
      {"a project file found in a parent folder",
       {{"brolt.json", R"({"model": "up"})"}},
       {},
       "up",
       "brolt.json"},
      {"--config alone, the per-user file ignored",
       {{"user/config.toml", "model = \"ut\"\n"}, {"work/team.yml", "model: team\n"}},
       {"team.yml"},
       "team",
       "work/team.yml"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.note);
    Sandbox box;
    box.make_store();
    box.write(box.store() / "t.md", kGrimoire);
    const auto place = [&box](const std::string& where) {
      if (where.starts_with("work/")) return box.work / where.substr(5);
      if (where.starts_with("user/")) return box.settings_dir() / where.substr(5);
      return box.root / where;
    };
    for (const auto& [where, text] : k.files) box.write(place(where), text);
    std::vector<std::string> args;
    if (!k.config.empty()) args = {"-c", k.config[0]};
    args.insert(args.end(), {"cast", "-n", "t", "hi"});
    const RunResult r = box.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, announcement("t"));
    EXPECT_EQ(r.err, "Unknown model \"" + k.value + "\" from the settings file " +
                         quoted(place(k.file)) + kUnknownTail);
  }
}

TEST(Model, SettingsThatClearTheKeyOrFailToLoad) {
  struct Case {
    const char* note;
    std::map<std::string, std::string> files;  // in the working folder or the settings folder
  };
  const std::vector<Case> cases = {
      {"empty text over a project file's value",
       {{"brolt.toml", "model = \"t\"\n"}, {"config.toml", "model = \"\"\n"}}},
      {"a YAML null", {{"brolt.toml", "model = \"t\"\n"}, {"config.yml", "model:\n"}}},
      {"a JSON null", {{"brolt.yaml", "model: y\n"}, {"config.json", R"({"model": null})"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.note);
    Sandbox box;
    box.make_store();
    box.write(box.store() / "t.md", kGrimoire);
    box.env["GIGACHAT_AUTH_TOKEN"] = kGigaCredential;
    for (const auto& [name, text] : k.files)
      box.write((name.starts_with("brolt.") ? box.work : box.settings_dir()) / name, text);
    // The built-in default, which needs an [ollama] section that none of these files has.
    // (A load that fails may be reported first: only the end of standard error is checked.)
    const RunResult r = box.run({"cast", "-n", "t", "--dry-run", "hi"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, announcement("t"));
    EXPECT_TRUE(r.err.ends_with(
        "You should provide Ollama configuration in the config file. See help -h or --help.\n"))
        << r.err;
  }
}

// A model that is not text fails the load: the cast sends nothing, whatever the other file says.
TEST(Model, AModelThatIsNotTextStopsTheCast) {
  Sandbox box;
  box.make_store();
  box.write(box.store() / "t.md", kGrimoire);
  box.env["GIGACHAT_AUTH_TOKEN"] = kGigaCredential;
  box.write(box.work / "brolt.toml", "model = \"giga\"\n");
  box.write(box.settings_dir() / "config.json", R"({"model": ["giga"]})");
  const RunResult r = box.run({"cast", "-n", "t", "--dry-run", "hi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.ends_with("Nothing sent: fix or move the settings file above\n")) << r.err;
}

// A selector that is a back end's prefix and nothing more names no model: on the command line a
// usage error, from a grimoire or the settings a command error naming where it came from; nothing
// is sent either way.
TEST(Model, APrefixWithoutAModelNameIsRefused) {
  for (const brolt::Service* row : brolt::services()) {
    if (row->match != brolt::Service::Match::prefix) continue;
    const std::string prefix(row->selector);
    SCOPED_TRACE(prefix);
    ModelCast c;
    c.box.env["OPENAI_API_KEY"] = "sk-env";
    RunResult r = c.cast(prefix, {"--dry-run"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: --model: invalid value '" + prefix +
                                  "' [no model name after '" + prefix + "': use " + prefix +
                                  "<model>]\n\nUsage: brolt cast "))
        << r.err;

    c.grimoire("model: " + prefix + "\n");
    r = c.cast("");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, announcement("t"));
    EXPECT_EQ(r.err, "No model name in \"" + prefix + "\" from the grimoire " +
                         quoted(c.grimoire_path()) + ": use \"" + prefix + "<model>\".\n");

    c.grimoire("");
    c.settings("model = \"" + prefix + "\"\n");
    r = c.cast("", {"--dry-run"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No model name in \"" + prefix + "\" from the settings file " +
                         quoted(c.settings_path()) + ": use \"" + prefix + "<model>\".\n");
    EXPECT_EQ(c.ollama.connections() + c.giga.connections(), 0u);
  }
  // A name after the prefix, however short, is a model.
  ModelCast c;
  const RunResult r = c.cast("ollama/m", {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Model, GrimoireWithAModelAndNoTitle) {
  ModelCast c;
  c.box.write(c.box.store() / "bare.md",
              "---\nauthor: A\nmodel: giga\n---\n[//]: # (SYSTEM)\nS\n[//]: # (USER)\nU\n");
  RunResult r = c.box.run({"grimoires", "explain", "bare"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Metadata: \n Author: Who'knows guy \n Title: Untitled \n Tags: [] \n Description: No "
            "description is avaible \n\nModel: giga\n\nSystem prompt: S \n\nUser prompt: U \n\n");
  r = c.box.run({"cast", "-n", "bare", "--dry-run", "hi"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string head = announcement("bare") + "Model \"giga\" from the grimoire " +
                           quoted(c.box.store() / "bare.md") + "\n\nPOST " + c.giga.url() +
                           "/api/v2/oauth\n";
  EXPECT_TRUE(r.out.starts_with(head)) << r.out;
}

TEST(Model, ExplainShowsTheModelOnlyWhenThereIsOne) {
  Sandbox box;
  box.make_store();
  const std::string metadata =
      "Metadata: \n Author: A \n Title: T \n Tags: [\"x\"] \n Description: D \n\n";
  const std::string prompts = "System prompt: S \n\nUser prompt: U \n\n";
  const std::string body = "---\n[//]: # (SYSTEM)\nS\n[//]: # (USER)\nU\n";
  const std::string front = "---\ntitle: T\nauthor: A\ntags: [x]\ndescription: D\n";
  struct Case {
    const char* note;
    std::string model_lines;
    std::string out;
  } cases[] = {
      {"no key: the bytes of before", "", metadata + prompts},
      {"an empty key: none", "model:   \n", metadata + prompts},
      {"a selector", "model: giga\n", metadata + "Model: giga\n\n" + prompts},
      {"trimmed, colons kept, not checked", "model:  ollama/qwen2:0.5b  \n",
       metadata + "Model: ollama/qwen2:0.5b\n\n" + prompts},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.note);
    box.write(box.store() / "e.md", front + k.model_lines + body);
    const RunResult r = box.run({"grimoires", "explain", "e"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, k.out);
  }
  // list --long shows nothing new.
  const RunResult r = box.run({"grimoires", "list", "--long"});
  EXPECT_EQ(r.out, "List of available grimoires: \n  * e  T  D\n");
}

TEST(Model, TheDebugLogSaysWhereTheModelCameFrom) {
  ModelCast c;
  c.grimoire("model: giga\n");
  c.box.env["BROLT_LOG"] = "debug";
  // The settings' own records come first; the cast's follow them.
  const auto without_settings = [](const std::string& err) {
    std::string kept;
    for (std::size_t at = 0; at < err.size();) {
      const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
      if (err.compare(at, 23, "DEBUG brolt::settings: ") != 0) kept += err.substr(at, end - at);
      at = end;
    }
    return kept;
  };
  RunResult r = c.cast("", {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("DEBUG brolt::settings: "), std::string::npos);
  EXPECT_EQ(without_settings(r.err), "DEBUG brolt::cast: model \"giga\" from the grimoire " +
                                         quoted(c.grimoire_path()) + "\n");
  r = c.cast("gpt", {"--dry-run"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(without_settings(r.err),
            "DEBUG brolt::cast: model \"gpt\" from --model\nUnknown model \"gpt\" from "
            "--model" +
                kUnknownTail);
  c.box.env["BROLT_LOG"] = "error";
  r = c.cast("", {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace test
