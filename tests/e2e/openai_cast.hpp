#pragma once
// What the end-to-end tests of the chat-completions back end share: a sandbox with test
// grimoires of every prompt shape, settings aiming [openai] at a scripted server (or not), and
// the texts and answers those tests expect.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/sandbox.hpp"
#include "support/server.hpp"

namespace test {

/// Distinctive, so that any piece of it shows up in a search.
inline const std::string kOpenAIKey = "sk-proj-Zq81wLmTnB-e2e-s3cr3t";
inline const std::string kOpenAIModel = "gpt-4o-mini";

inline const std::vector<std::pair<std::string, std::string>> kOpenAIJson = {
    {"Content-Type", "application/json"}};
inline const std::vector<std::pair<std::string, std::string>> kOpenAIEvents = {
    {"Content-Type", "text/event-stream"}};

/// The test grimoires: every combination of an empty and a non-empty prompt.
inline const std::vector<std::pair<std::string, std::string>> kOpenAIGrimoires = {
    {"none", "---\ntitle: None\n---\n[//]: # (SYSTEM)\n[//]: # (USER)\n"},
    {"sys", "---\ntitle: Sys\n---\n[//]: # (SYSTEM)\nBe brief.\n[//]: # (USER)\n"},
    {"usr", "---\ntitle: Usr\n---\n[//]: # (SYSTEM)\n[//]: # (USER)\nTranslate:\n"},
    {"both", "---\ntitle: Both\n---\n[//]: # (SYSTEM)\nBe brief.\n[//]: # (USER)\nTranslate:\n"},
};

inline const nlohmann::json& openai_samples() {
  static const nlohmann::json all = nlohmann::json::parse(read_file(vector_path("openai.json")));
  return all;
}

/// One streamed chunk whose delta carries `text`, as an event.
inline std::string openai_delta(const std::string& text) {
  const nlohmann::json chunk = {{"id", "chatcmpl-1"},
                                {"object", "chat.completion.chunk"},
                                {"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}};
  return "data: " + chunk.dump() + "\n\n";
}
inline const std::string kOpenAIFinish =
    R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
    "\n\n";
inline const std::string kOpenAIDone = "data: [DONE]\n\n";

/// A whole answer saying `text`.
inline Script openai_reply(const std::string& text) {
  const nlohmann::json body = {{"object", "chat.completion"},
                               {"choices",
                                {{{"index", 0},
                                  {"message", {{"role", "assistant"}, {"content", text}}},
                                  {"finish_reason", "stop"}}}}};
  return reply(200, kOpenAIJson, body.dump());
}
/// A streamed answer saying `texts`, then a finish chunk and [DONE].
inline Script openai_stream(const std::vector<std::string>& texts) {
  std::vector<std::string> events;
  for (const std::string& t : texts) events.push_back(openai_delta(t));
  events.push_back(kOpenAIFinish);
  events.push_back(kOpenAIDone);
  return chunked(200, kOpenAIEvents, events);
}

/// A sandbox with the store, the test grimoires (and "t", the system prompt alone), and the
/// per-user settings file written from its parts (a project's file would be warned about when
/// it chooses where the user's key goes).
struct OpenAICast {
  Sandbox box;
  std::string openai_section, extra_sections;

  OpenAICast() {
    box.make_store();
    for (const auto& [name, text] : kOpenAIGrimoires) box.write(box.store() / (name + ".md"), text);
    box.write(box.store() / "t.md", "---\ntitle: T\n---\n[//]: # (SYSTEM)\nBe brief.\n");
  }
  /// [openai] with `api_url`, and `api_key` when given (a TOML string's inside).
  void settings(const std::string& api_url, const std::optional<std::string>& api_key = {}) {
    openai_section = "[openai]\napi_url = \"" + api_url + "\"\n";
    if (api_key) openai_section += "api_key = \"" + *api_key + "\"\n";
    write();
  }
  /// [openai] aimed at `server`'s "/v1".
  void settings(const ScriptedServer& server, const std::optional<std::string>& api_key = {}) {
    settings(server.url() + "/v1", api_key);
  }
  void write() const {
    box.write(box.settings_dir() / "config.toml", openai_section + extra_sections);
  }

  /// brolt cast -n NAME -m MODEL --stream true|false EXTRA... why is the sky blue?
  RunResult cast(bool stream, const std::string& name = "t",
                 const std::string& model = "openai/" + kOpenAIModel,
                 const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args = {
        "cast", "-n", name, "-m", model, "--stream", stream ? "true" : "false"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"why", "is", "the", "sky", "blue?"});
    return box.run(args);
  }
};

}  // namespace test
