#pragma once
// What the end-to-end tests of the cast and the Ollama back end share: a sandbox with a store
// holding one test grimoire, settings pointing at a scripted server, and the exact texts.

#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/server.hpp"

namespace test {

/// The test grimoire "t": system prompt "Be brief." (prompts are trimmed), no user prompt.
inline const std::string kGrimoire =
    "---\ntitle: Test\n---\n[//]: # (SYSTEM)\nBe brief.\n[//]: # (USER)\n";

inline std::string announcement(const std::string& name) {
  return "Active Grimoire: \"" + name + "\" \n\n";
}

/// The "options" object every cast sends.
inline const std::string kOptionsJson =
    R"({"mirostat":null,"mirostat_eta":null,"mirostat_tau":null,"num_ctx":null,"num_gqa":null,)"
    R"("num_gpu":null,"num_thread":null,"repeat_last_n":null,"repeat_penalty":1.5,)"
    R"("temperature":0.1,"seed":null,"stop":null,"tfs_z":null,"num_predict":null,"top_k":25,)"
    R"("top_p":0.25})";

/// The request body, given the JSON texts of model, prompt and system.
inline std::string request_body(const std::string& model, const std::string& prompt,
                                const std::string& system, bool stream) {
  return R"({"model":)" + model + R"(,"prompt":)" + prompt + R"(,"images":[],"options":)" +
         kOptionsJson + R"(,"system":)" + system +
         R"(,"template":null,"context":null,"format":null,"keep_alive":null,"stream":)" +
         (stream ? "true" : "false") + "}";
}

/// A sandbox with the store, the grimoire "t" and, unless told otherwise, brolt.toml pointing
/// at `api_url` with `api_port`.
struct OllamaCast {
  Sandbox box;

  OllamaCast() {
    box.make_store();
    box.write(box.store() / "t.md", kGrimoire);
  }
  void settings(const std::string& api_url, unsigned api_port, const std::string& model = "x") {
    box.write(box.work / "brolt.toml", "[ollama]\nmodel = \"" + model + "\"\napi_url = \"" +
                                           api_url + "\"\napi_port = " + std::to_string(api_port) +
                                           "\n");
  }
  void settings(const ScriptedServer& server) { settings(server.url(), server.port()); }

  /// brolt cast -n t -m ollama/m [--stream false] why is the sky blue?
  RunResult cast(bool stream, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"cast", "-n", "t", "-m", "ollama/m"};
    if (!stream) args.insert(args.end(), {"--stream", "false"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"why", "is", "the", "sky", "blue?"});
    return box.run(args);
  }
};

inline const std::vector<std::pair<std::string, std::string>> kJson = {
    {"Content-Type", "application/json; charset=utf-8"}};
inline const std::vector<std::pair<std::string, std::string>> kNdjson = {
    {"Content-Type", "application/x-ndjson"}};

/// One streamed Ollama record, and the end of the stream.
inline std::string ollama_record(const std::string& text, bool done = false) {
  return R"({"model":"m","created_at":"2024-01-01T00:00:00Z","response":")" + text +
         R"(","done":)" + (done ? "true" : "false") + "}\n";
}

/// A port on 127.0.0.1 with nothing listening on it.
inline std::uint16_t closed_port() {
  ScriptedServer gone;
  return gone.port();
}

}  // namespace test
