// The cast command through the built binary: order of output, back-end choice, the texts handed
// to the back end, and exit statuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/backends.hpp"
#include "e2e/ollama_cast.hpp"

namespace test {
namespace {

// The whole standard-error text when a cast picks Ollama but no settings supply an ollama section.
// EXPECT_EQ compares it byte for byte, trailing line feed included.
const std::string kNoOllama =
    "You should provide Ollama configuration in the config file. See help -h or --help.\n";

// One NDJSON record with an empty response and done set to true. The scripted server sends it as
// the entire answer, so a cast prints nothing after the announcement, or just a line feed when not
// streaming.
std::string done_record() {
  return R"({"model":"m","created_at":"c","response":"","done":true})"
         "\n";
}

// With no store and no settings, standard output ends with the announcement of the default
// grimoire. The cast then fails with status 1 because no ollama section exists.
TEST(Cast, FirstRunWithoutSettingsAnnouncesTheDefaultGrimoireThenAsksForOllama) {
  Sandbox box;
  const RunResult r = box.run({"cast"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(announcement("zelda_talk"))) << r.out;
  EXPECT_EQ(r.err, kNoOllama);
}

// An unknown grimoire name ends the run with status 1 before the announcement. Standard output
// holds only the store's message, and the server sees no connection.
TEST(Cast, MissingGrimoireStopsBeforeTheAnnouncement) {
  ScriptedServer server;
  OllamaCast c;
  c.settings(server);
  const RunResult r = c.box.run({"cast", "-n", "nope", "-m", "ollama/m", "hi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Spell not found!\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.connections(), 0u);
}

// Each of these selectors is wrong in case, lacks the slash and model name, has a stray space, or
// is empty. Each is rejected after the announcement, quoted verbatim and followed by the list from
// known_selectors, and no connection is opened.
TEST(Cast, SelectorsThatNameNoBackEnd) {
  for (const char* model : {"gpt", "Ollama/llama3.1", "GIGA", "ollama", "giga ", " ollama/m", ""}) {
    ScriptedServer server;
    OllamaCast c;
    c.settings(server);
    const RunResult r = c.box.run({"cast", "-n", "t", "-m", model, "hi"});
    EXPECT_EQ(r.status, 1) << model;
    EXPECT_EQ(r.out, announcement("t")) << model;
    EXPECT_EQ(r.err, "Unknown model \"" + std::string(model) + "\" from --model: use " +
                         brolt::known_selectors() + ".\n")
        << model;
    EXPECT_EQ(server.connections(), 0u) << model;
  }
}

// Both stream modes reach the same missing-settings error, so the settings check does not depend
// on --stream.
TEST(Cast, OllamaWithoutItsSettingsIsACommandError) {
  OllamaCast c;  // no brolt.toml
  for (const char* stream : {"true", "false"}) {
    const RunResult r = c.box.run({"cast", "-n", "t", "-m", "ollama/m", "--stream", stream, "hi"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, announcement("t"));
    EXPECT_EQ(r.err, kNoOllama);
  }
}

// A quoted api_port is text, not an integer, so the whole file is rejected. Nothing appears on
// standard output, standard error names the file and the reason on one line and says nothing was
// sent on a second, and the server is never contacted.
TEST(Cast, BrokenSettingsStopTheCast) {
  ScriptedServer server;
  OllamaCast c;
  c.box.write(c.box.work / "brolt.toml",
              "[ollama]\nmodel = \"x\"\napi_url = \"" + server.url() + "\"\napi_port = \"1\"\n");
  const RunResult r = c.box.run({"cast", "-n", "t", "-m", "ollama/m", "hi"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Settings ignored: \"" + (c.box.work / "brolt.toml").string() +
                       "\": ollama.api_port must be an integer from 0 to 65535, not text \"1\"\n" +
                       "Nothing sent: fix or move the settings file above\n");
  EXPECT_EQ(server.connections(), 0u);
}

/// The model, prompt and stream members the server received for a cast with `args`.
struct Sent {
  // Each text member holds a JSON literal with its quotes and escapes, ready for request_body.
  std::string model;
  std::string prompt;
  std::string system;
  // Chooses both the reply form the server sends and the stream member expected in the request.
  bool stream;
};

// Each case gets a fresh server and sandbox. The settings name settings-model, but the
// default-model case expects llama3.1, so the settings model never reaches the request.
TEST(Cast, WhatReachesTheBackEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after "cast -n t"
    std::string grimoire;           // empty: the test grimoire
    Sent sent;                      // JSON texts
  };
  // Words are joined with single spaces, and spaces inside a word are kept. So a, "b c" and " d"
  // give "a b c  d", with two spaces before d. A grimoire's user prompt is followed by a blank
  // line and then the words.
  const std::vector<Case> cases = {
      {"words joined by single spaces, inner spaces kept",
       {"-m", "ollama/m", "a", "b c", " d"},
       "",
       {R"("m")", R"("a b c  d")", R"("Be brief.")", true}},
      {"no words: the default ones",
       {"-m", "ollama/m"},
       "",
       {R"("m")", R"("why is the sky blue?")", R"("Be brief.")", true}},
      {"a model name with a colon",
       {"-m", "ollama/mistral:7b", "x"},
       "",
       {R"("mistral:7b")", R"("x")", R"("Be brief.")", true}},
      {"the model name ends at a line feed",
       {"-m", "ollama/m1\nrest", "x"},
       "",
       {R"("m1")", R"("x")", R"("Be brief.")", true}},
      {"the default model, whatever the settings say",
       {"x"},
       "",
       {R"("llama3.1")", R"("x")", R"("Be brief.")", true}},
      {"--stream false",
       {"-m", "ollama/m", "--stream", "false", "x"},
       "",
       {R"("m")", R"("x")", R"("Be brief.")", false}},
      {"--stream true",
       {"-m", "ollama/m", "--stream", "true", "x"},
       "",
       {R"("m")", R"("x")", R"("Be brief.")", true}},
      {"an empty system prompt is an empty string",
       {"-m", "ollama/m", "x"},
       "---\ntitle: T\n---\n[//]: # (USER)\n",
       {R"("m")", R"("x")", R"("")", true}},
      {"the user prompt, a blank line, then the words",
       {"-m", "ollama/m", "the", "words"},
       "---\ntitle: T\n---\n[//]: # (SYSTEM)\nS\n[//]: # (USER)\nTranslate \"this\":",
       {R"("m")", R"("Translate \"this\":\n\nthe words")", R"("S")", true}},
  };
  for (const Case& k : cases) {
    ScriptedServer server;
    // The reply form follows the stream mode: a chunked NDJSON body when streaming, a single JSON
    // body otherwise.
    server.expect(k.sent.stream ? chunked(200, kNdjson, {done_record()})
                                : reply(200, kJson, done_record()));
    OllamaCast c;
    c.settings(server.url(), server.port(), "settings-model");
    // Only a non-empty grimoire text overwrites t.md; an empty one leaves the test grimoire in
    // place.
    if (!k.grimoire.empty()) c.box.write(c.box.store() / "t.md", k.grimoire);
    std::vector<std::string> args = {"cast", "-n", "t"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const RunResult r = c.box.run(args);
    EXPECT_EQ(r.status, 0) << k.name << ": " << r.err;
    // With an empty answer, the non-streaming output still ends with one line feed, while the
    // streaming output adds none.
    EXPECT_EQ(r.out, announcement("t") + (k.sent.stream ? "" : "\n")) << k.name;
    const auto requests = server.requests();
    // ASSERT stops this case here, because requests[0] below would be out of range without a
    // request.
    ASSERT_EQ(requests.size(), 1u) << k.name;
    EXPECT_EQ(requests[0].body,
              request_body(k.sent.model, k.sent.prompt, k.sent.system, k.sent.stream))
        << k.name;
  }
}

// --config, given before the command, names a file outside the working folder. Because --stream is
// false, the two-line answer is printed whole, with one line feed added at the end.
TEST(Cast, SettingsFromTheConfigOption) {
  ScriptedServer server;
  server.expect(
      reply(200, kJson, R"({"model":"m","created_at":"c","response":"two\nlines","done":true})"));
  OllamaCast c;
  const auto path = c.box.write("elsewhere/settings.toml",
                                "[ollama]\nmodel = \"x\"\napi_url = \"http://127.0.0.1\"\n"
                                "api_port = " +
                                    std::to_string(server.port()) + "\n");
  const RunResult r = c.box.run(
      {"--config", path.string(), "cast", "-n", "t", "-m", "ollama/m", "--stream", "false", "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, announcement("t") + "two\nlines\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace test
