// Generation options through the built binary: each option on each back end, whole and
// streamed, with the exact body the server received; which source wins; every fault with its
// words and status and nothing sent; what --dry-run, the debug log and `grimoires explain` show.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/giga_cast.hpp"
#include "e2e/modes.hpp"
#include "e2e/net_cast.hpp"
#include "e2e/openai_cast.hpp"

namespace test {
namespace {

enum class Api { ollama, giga, openai };

struct Way {
  Api api;
  bool stream;
  std::string name() const {
    return std::string(api == Api::ollama ? "ollama"
                       : api == Api::giga ? "giga"
                                          : "openai") +
           (stream ? " streamed" : " whole");
  }
  std::string model() const {
    return api == Api::ollama ? "ollama/m" : api == Api::giga ? "giga" : "openai/m";
  }
};

const std::vector<Way> kWays = {{Api::ollama, false}, {Api::ollama, true},  {Api::giga, false},
                                {Api::giga, true},    {Api::openai, false}, {Api::openai, true}};

/// The fixed options object with members replaced ("name", JSON) and others added at its end.
std::string ollama_options(const std::vector<std::pair<std::string, std::string>>& given) {
  std::string object = kOptionsJson;
  std::string added;
  for (const auto& [name, json] : given) {
    const std::string key = "\"" + name + "\":";
    const std::size_t at = object.find(key);
    if (at == std::string::npos) {
      added += "," + key + json;
      continue;
    }
    const std::size_t from = at + key.size();
    object.replace(from, object.find_first_of(",}", from) - from, json);
  }
  object.insert(object.size() - 1, added);
  return object;
}

const std::string kMessages =
    R"([{"role":"system","content":"Be brief."},{"role":"user","content":"why is the sky blue?"}])";

/// The body each back end sends: Ollama's options object as given, the others' `members`
/// (",\"name\":json...") after their fixed members.
std::string body(const Way& way, const std::string& ollama_object, const std::string& members) {
  switch (way.api) {
    case Api::ollama: {
      std::string b =
          request_body(R"("m")", R"("why is the sky blue?")", R"("Be brief.")", way.stream);
      b.replace(b.find(kOptionsJson), kOptionsJson.size(), ollama_object);
      return b;
    }
    case Api::giga:
      return R"({"model":"GigaChat:latest","messages":)" + kMessages +
             (way.stream ? R"(,"stream":true)" : "") + members + "}";
    case Api::openai:
      return R"({"model":"m","messages":)" + kMessages + R"(,"stream":)" +
             (way.stream ? "true" : "false") + members + "}";
  }
  return {};
}

/// A sandbox whose per-user settings aim all three back ends at one TLS server, with the test
/// grimoire "t" and any [options] given.
struct OptionsCast {
  Sandbox box;
  ScriptedServer server{Tls::yes};
  std::string options_section;

  OptionsCast() {
    box.make_store();
    box.write(box.store() / "t.md", kGrimoire);
    box.env["SSL_CERT_FILE"] = ScriptedServer::ca_file().string();
    write();
  }
  void write() const {
    box.write(box.settings_dir() / "config.toml",
              "[ollama]\nmodel = \"x\"\napi_url = \"" + server.url() +
                  "\"\napi_port = " + std::to_string(server.port()) + "\n[giga]\nauth_token = \"" +
                  kGigaCredential + "\"\nauth_url = \"" + server.url() +
                  "/api/v2/oauth\"\napi_base_url = \"" + server.url() +
                  "/api/v1\"\n[openai]\napi_url = \"" + server.url() + "/v1\"\n" + options_section);
  }
  void options(const std::string& section) {
    options_section = section;
    write();
  }
  /// Scripts the answer "ok" for `way`.
  void answer(const Way& way) {
    switch (way.api) {
      case Api::ollama:
        server.expect(way.stream ? chunked(200, kNdjson, {ollama_record("ok", true)})
                                 : reply(200, kJson, ollama_record("ok", true)));
        break;
      case Api::giga:
        server.expect(giga_token_reply());
        server.expect(way.stream ? chunked(200, {{"Content-Type", "text/event-stream"}},
                                           {giga_event("ok"), kDone})
                                 : giga_chat_reply("ok"));
        break;
      case Api::openai:
        server.expect(way.stream ? openai_stream({"ok"}) : openai_reply("ok"));
        break;
    }
  }
  /// The body of the generation request the server received.
  std::string sent() const {
    const auto requests = server.requests();
    return requests.empty() ? "(nothing)" : requests.back().body;
  }
  RunResult cast(const Way& way, const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {
        "cast", "-n", "t", "-m", way.model(), "--stream", way.stream ? "true" : "false"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"why", "is", "the", "sky", "blue?"});
    return box.run(args);
  }
};

std::string answered(const Way& way) {
  if (way.stream) return "ok";
  if (way.api == Api::giga) return "Used tokens: 3\nUser: why is the sky blue?\nAssistant: ok\n";
  return "ok\n";
}

TEST(Options, EachOptionOnEachBackEndWholeAndStreamed) {
  struct Row {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> ollama;
    std::optional<std::string> giga;  ///< nothing: GigaChat does not take it
    std::string openai;
  } rows[] = {
      {{"-o", "temperature=0.7"},
       {{"temperature", "0.7"}},
       R"(,"temperature":0.7)",
       R"(,"temperature":0.7)"},
      {{"-o", "top_p=0.9"}, {{"top_p", "0.9"}}, R"(,"top_p":0.9)", R"(,"top_p":0.9)"},
      {{"--option", "max_tokens=400"},
       {{"num_predict", "400"}},
       R"(,"max_tokens":400)",
       R"(,"max_tokens":400)"},
      {{"-o", "seed=42"}, {{"seed", "42"}}, std::nullopt, R"(,"seed":42)"},
      {{"-o", "stop=END", "-o", "stop=###"},
       {{"stop", R"(["END","###"])"}},
       std::nullopt,
       R"(,"stop":["END","###"])"},
      {{"-o", "temperature=0", "-o", "max_tokens=1", "-o", "top_p=1"},
       {{"temperature", "0"}, {"num_predict", "1"}, {"top_p", "1"}},
       R"(,"temperature":0,"top_p":1,"max_tokens":1)",
       R"(,"temperature":0,"top_p":1,"max_tokens":1)"},
      // Each back end's own options reach it alone; Ollama's land in its options object.
      {{"-o", "ollama.num_ctx=8192", "-o", "ollama.min_p=0.05", "-o", "giga.repetition_penalty=1.1",
        "-o", "openai.presence_penalty=0.5"},
       {{"num_ctx", "8192"}, {"min_p", "0.05"}},
       R"(,"repetition_penalty":1.1)",
       R"(,"presence_penalty":0.5)"},
  };
  for (const Row& row : rows) {
    for (const Way& way : kWays) {
      std::string args;
      for (const std::string& a : row.args) args += " " + a;
      SCOPED_TRACE(way.name() + args);
      OptionsCast c;
      const bool refused = way.api == Api::giga && !row.giga;
      if (!refused) c.answer(way);
      const RunResult r = c.cast(way, row.args);
      if (refused) {
        const std::string option = row.args[1].substr(0, row.args[1].find('='));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "GigaChat does not support the option \"" + option + "\" (from -o)\n");
        EXPECT_EQ(r.out, announcement("t"));
        EXPECT_EQ(c.server.connections(), 0u);
        continue;
      }
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, announcement("t") + answered(way));
      const std::string members = way.api == Api::giga ? *row.giga : row.openai;
      EXPECT_EQ(c.sent(), body(way, ollama_options(row.ollama), members));
    }
  }
}

TEST(Options, PassThroughValuesOfEveryJsonType) {
  OptionsCast c;
  const Way way{Api::openai, false};
  c.answer(way);
  const RunResult r =
      c.cast(way, {"-o", "openai.g={\"k\": \"v\"}", "-o", "openai.a=1", "-o", "openai.b=0.5", "-o",
                   "openai.c=true", "-o", "openai.d=null", "-o", "openai.e=plain text", "-o",
                   "openai.f=[1, \"x\"]", "-o", "openai.h=\"quoted\""});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(c.sent(), body(way, "",
                           R"(,"a":1,"b":0.5,"c":true,"d":null,"e":"plain text",)"
                           R"("f":[1,"x"],"g":{"k":"v"},"h":"quoted")"));
}

TEST(Options, EachSourceWinsOverTheLaterOnes) {
  OptionsCast c;
  c.box.write(c.box.store() / "t.md",
              "---\ntitle: Test\ntemperature: 0.5\nmax_tokens: 300\nollama.num_ctx: 4096\n"
              "stop: [\"A\", \"B\"]\n---\n[//]: # (SYSTEM)\nBe brief.\n[//]: # (USER)\n");
  // The per-user file over the project's, key by key; the table of a prefix or dotted names.
  c.box.write(c.box.work / "brolt.toml", "[options]\ntop_p = 0.5\nseed = 9\n");
  c.options(
      "[options]\ntemperature = 0.9\nmax_tokens = 50\nseed = 3\n\"ollama.num_ctx\" = 2048\n"
      "[options.ollama]\ntop_k = 5\n");
  c.box.env["BROLT_LOG"] = "debug";
  const Way way{Api::ollama, false};
  c.answer(way);
  const RunResult r = c.cast(way, {"-o", "temperature=0.1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(c.sent(), body(way,
                           ollama_options({{"temperature", "0.1"},
                                           {"top_p", "0.5"},
                                           {"num_predict", "300"},
                                           {"seed", "3"},
                                           {"stop", R"(["A","B"])"},
                                           {"num_ctx", "4096"},
                                           {"top_k", "5"}}),
                           ""));
  const std::string grimoire = "the grimoire \"" + (c.box.store() / "t.md").string() + "\"";
  const std::string user =
      "the settings file \"" + (c.box.settings_dir() / "config.toml").string() + "\"";
  const std::string project = "the settings file \"" + (c.box.work / "brolt.toml").string() + "\"";
  for (const std::string& line : std::vector<std::string>{
           "DEBUG brolt::cast: option temperature=0.1 from -o\n",
           "DEBUG brolt::cast: option top_p=0.5 from " + project + "\n",
           "DEBUG brolt::cast: option max_tokens=300 from " + grimoire + "\n",
           "DEBUG brolt::cast: option seed=3 from " + user + "\n",
           "DEBUG brolt::cast: option stop=[\"A\",\"B\"] from " + grimoire + "\n",
           "DEBUG brolt::cast: option ollama.num_ctx=4096 from " + grimoire + "\n",
           "DEBUG brolt::cast: option ollama.top_k=5 from " + user + "\n",
       })
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
}

TEST(Options, AnotherBackEndsOptionsAreLeftOutAndLogged) {
  OptionsCast c;
  c.options("[options.openai]\nlogprobs = true\n");
  c.box.env["BROLT_LOG"] = "debug";
  const Way way{Api::ollama, true};
  c.answer(way);
  const RunResult r = c.cast(way, {});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(c.sent(), body(way, kOptionsJson, ""));
  EXPECT_NE(
      r.err.find("DEBUG brolt::cast: option openai.logprobs from the settings file \"" +
                 (c.box.settings_dir() / "config.toml").string() + "\" ignored: not for Ollama\n"),
      std::string::npos)
      << r.err;
}

TEST(Options, NoOptionsSendTodaysBytes) {
  // An empty table, an empty table of a prefix, front-matter keys that are no options: nothing
  // is added.
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name());
    OptionsCast c;
    c.box.write(c.box.store() / "t.md",
                "---\ntitle: Test\nreleased: true\nTemperature: 3\n---\n[//]: # (SYSTEM)\nBe "
                "brief.\n[//]: # (USER)\n");
    c.options("[options]\n[options.ollama]\n");
    c.answer(way);
    const RunResult r = c.cast(way, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(c.sent(), body(way, kOptionsJson, ""));
  }
}

TEST(Options, FaultsEndTheCastBeforeAnythingIsSent) {
  const std::string usage =
      "\n\nUsage: brolt cast [OPTIONS] [WORDS]...\n\nFor more information, run 'brolt cast "
      "--help'.\n";
  struct Row {
    std::vector<std::string> args;
    std::string grimoire_lines, settings;
    std::string model;
    int status;
    std::string err;  ///< "$G": the grimoire's path, "$S": the settings file's
    const char* why;
  } rows[] = {
      {{"-o", "temprature=0.2"},
       "",
       "",
       "ollama/m",
       2,
       "error: unknown option 'temprature' for '--option' (did you mean 'temperature'?)" + usage,
       "unknown name"},
      {{"-o", "temperature"},
       "",
       "",
       "ollama/m",
       2,
       "error: invalid value 'temperature' for '--option': write it as NAME=VALUE, such as "
       "temperature=0.2" +
           usage,
       "no value"},
      {{"-o", "max_tokens=0"},
       "",
       "",
       "openai/m",
       2,
       "error: invalid value '0' for '-o max_tokens': it must be a whole number of at least 1" +
           usage,
       "value out of range"},
      {{"-o", "ollama.stream=false"},
       "",
       "",
       "ollama/m",
       2,
       "error: the option 'ollama.stream' cannot be given: brolt writes 'stream' itself" + usage,
       "a member brolt writes"},
      {{},
       "temperature: warm\n",
       "",
       "ollama/m",
       1,
       "Invalid value \"warm\" for the option \"temperature\" in the grimoire \"$G\": it must be "
       "a number from 0 to 2\n",
       "the grimoire's value"},
      {{},
       "openai.messages: []\n",
       "",
       "openai/m",
       1,
       "The option \"openai.messages\" in the grimoire \"$G\" cannot be given: brolt writes "
       "\"messages\" itself\n",
       "the grimoire names a member brolt writes"},
      {{},
       "",
       "[options]\ntop_p = 2\n",
       "giga",
       1,
       "Invalid value 2 for the option \"top_p\" in the settings file \"$S\": it must be a "
       "number from 0 to 1\n",
       "the settings' value"},
      {{},
       "",
       "[options]\nmax_token = 5\n",
       "giga",
       1,
       "Unknown option \"max_token\" in the settings file \"$S\" (did you mean \"max_tokens\"?)\n",
       "the settings' unknown name"},
      {{},
       "stop: END\n",
       "",
       "giga",
       1,
       "GigaChat does not support the option \"stop\" (from the grimoire \"$G\")\n",
       "not supported, from the grimoire"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    OptionsCast c;
    c.box.write(c.box.store() / "t.md",
                "---\ntitle: Test\n" + row.grimoire_lines + "---\n[//]: # (SYSTEM)\nBe brief.\n");
    c.options(row.settings);
    std::vector<std::string> args = {"cast", "-n", "t", "-m", row.model};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const RunResult r = c.box.run(args);
    std::string err = row.err;
    for (const auto& [mark, path] :
         {std::pair<std::string, std::string>{"$G", (c.box.store() / "t.md").string()},
          {"$S", (c.box.settings_dir() / "config.toml").string()}})
      if (const std::size_t at = err.find(mark); at != std::string::npos)
        err.replace(at, mark.size(), path);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, row.status == 2 ? "" : announcement("t"));
    EXPECT_EQ(c.server.connections(), 0u);
  }
}

TEST(Options, DryRunShowsThemInTheBody) {
  OptionsCast c;
  const RunResult r = c.cast({Api::openai, false}, {"--dry-run", "-o", "seed=1", "-o", "stop=x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n\n" + body({Api::openai, false}, "", R"(,"seed":1,"stop":["x"])") + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(c.server.connections(), 0u);
}

TEST(Options, ExplainShowsTheGrimoiresOptions) {
  OptionsCast c;
  c.box.write(c.box.store() / "o.md",
              "---\ntitle: O\nmax_tokens: 400\nmodel: giga\nollama.num_ctx: 8192\n"
              "max_tokens: 500\n---\n[//]: # (SYSTEM)\nS\n[//]: # (USER)\nU\n");
  const RunResult r = c.box.run({"grimoires", "explain", "o"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Metadata: \n Author: Who'knows guy \n Title: O \n Tags: [] \n Description: No "
            "description is avaible \n\nModel: giga\n\nOptions:\n  max_tokens: 500\n  "
            "ollama.num_ctx: 8192\n\nSystem prompt: S \n\nUser prompt: U \n\n");
}

}  // namespace
}  // namespace test
