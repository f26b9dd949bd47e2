#pragma once
// What the end-to-end tests of the Messages API back end share: a sandbox with settings aiming
// [anthropic] at a scripted server, and the answers, events and streams those tests feed it.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/sandbox.hpp"
#include "support/server.hpp"

namespace test {

/// Distinctive, so that any piece of it shows up in a search.
inline const std::string kAnthropicKey = "sk-ant-api03-Qx7e2e-s3cr3t-Kw";
inline const std::string kAnthropicModel = "claude-sonnet-4-5";

inline const std::vector<std::pair<std::string, std::string>> kAnthropicJson = {
    {"Content-Type", "application/json"}};
inline const std::vector<std::pair<std::string, std::string>> kAnthropicEvents = {
    {"Content-Type", "text/event-stream"}};

/// One event of the stream: its type and its data.
inline std::string anthropic_event(const std::string& type, const nlohmann::json& data) {
  return "event: " + type + "\ndata: " + data.dump() + "\n\n";
}
/// A text delta carrying `text`.
inline std::string anthropic_delta(const std::string& text) {
  return anthropic_event("content_block_delta",
                         {{"type", "content_block_delta"},
                          {"index", 0},
                          {"delta", {{"type", "text_delta"}, {"text", text}}}});
}
inline std::string anthropic_start() {
  return anthropic_event("message_start", {{"type", "message_start"},
                                           {"message",
                                            {{"id", "msg_1"},
                                             {"type", "message"},
                                             {"role", "assistant"},
                                             {"content", nlohmann::json::array()},
                                             {"model", kAnthropicModel},
                                             {"stop_reason", nullptr}}}});
}
/// The message's last delta, with its stop reason.
inline std::string anthropic_stop_reason(const std::string& reason) {
  return anthropic_event("message_delta", {{"type", "message_delta"},
                                           {"delta", {{"stop_reason", reason}}},
                                           {"usage", {{"output_tokens", 3}}}});
}
inline const std::string kAnthropicStop =
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";

/// A streamed answer saying `texts`, then the stop reason and message_stop.
inline Script anthropic_stream(const std::vector<std::string>& texts,
                               const std::string& reason = "end_turn") {
  std::vector<std::string> events = {anthropic_start()};
  for (const std::string& t : texts) events.push_back(anthropic_delta(t));
  events.push_back(anthropic_stop_reason(reason));
  events.push_back(kAnthropicStop);
  return chunked(200, kAnthropicEvents, events);
}
/// A whole answer whose content is `blocks`.
inline Script anthropic_message(const nlohmann::json& blocks,
                                const std::string& reason = "end_turn") {
  const nlohmann::json body = {{"id", "msg_1"},
                               {"type", "message"},
                               {"role", "assistant"},
                               {"model", kAnthropicModel},
                               {"content", blocks},
                               {"stop_reason", reason},
                               {"usage", {{"input_tokens", 5}, {"output_tokens", 3}}}};
  return reply(200, kAnthropicJson, body.dump());
}
inline Script anthropic_reply(const std::string& text) {
  return anthropic_message({{{"type", "text"}, {"text", text}}});
}

/// A sandbox with the store and "t" (the system prompt alone), the per-user settings file
/// written from [anthropic] and any other sections.
struct AnthropicCast {
  Sandbox box;
  std::string section, extra_sections;

  AnthropicCast() {
    box.make_store();
    box.write(box.store() / "t.md", "---\ntitle: T\n---\n[//]: # (SYSTEM)\nBe brief.\n");
    box.write(box.store() / "none.md", "---\ntitle: None\n---\n[//]: # (SYSTEM)\n[//]: # (USER)\n");
  }
  /// [anthropic] aimed at `server`'s "/v1", with `api_key` when given and any `more` lines.
  void settings(const ScriptedServer& server, const std::optional<std::string>& api_key,
                const std::string& more = {}) {
    section = "[anthropic]\napi_url = \"" + server.url() + "/v1\"\n";
    if (api_key) section += "api_key = \"" + *api_key + "\"\n";
    section += more;
    write();
  }
  void write() const { box.write(box.settings_dir() / "config.toml", section + extra_sections); }

  /// brolt cast -n NAME -m anthropic/MODEL --stream true|false EXTRA... why is the sky blue?
  RunResult cast(bool stream, const std::vector<std::string>& extra = {},
                 const std::string& name = "t") const {
    std::vector<std::string> args = {"cast",
                                     "-n",
                                     name,
                                     "-m",
                                     "anthropic/" + kAnthropicModel,
                                     "--stream",
                                     stream ? "true" : "false"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"why", "is", "the", "sky", "blue?"});
    return box.run(args);
  }
};

}  // namespace test
