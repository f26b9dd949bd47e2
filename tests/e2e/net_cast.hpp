#pragma once
// What the end-to-end tests of dry runs, proxies and CA files share: a sandbox whose brolt.toml
// points either back end at scripted servers, with an optional [tls] section, and the answers
// those servers give.

#include <string>
#include <vector>

#include "e2e/ollama_cast.hpp"
#include "e2e/openai_cast.hpp"
#include "support/sandbox.hpp"
#include "support/server.hpp"

namespace test {

inline const std::string kGigaCredential = "Q3JlZC1uZXQtczNjcjN0";
inline const std::string kGigaAccess = "eyJ-net-access-t0ken";

/// The access token answer of the token endpoint.
inline Script giga_token_reply() {
  return reply(200, {{"Content-Type", "application/json"}},
               R"({"access_token":")" + kGigaAccess + R"(","expires_at":4102444800000})");
}

/// A whole chat answer saying `text`.
inline Script giga_chat_reply(const std::string& text) {
  return reply(200, {{"Content-Type", "application/json"}},
               R"({"choices":[{"message":{"role":"assistant","content":")" + text +
                   R"("},"index":0,"finish_reason":"stop"}],"created":1,"model":"GigaChat:2",)"
                   R"("object":"chat.completion","usage":{"prompt_tokens":1,)"
                   R"("completion_tokens":2,"total_tokens":3}})");
}

/// One streamed Ollama record, and the end of the stream.
inline std::string ollama_record(const std::string& text, bool done = false) {
  return R"({"model":"m","created_at":"2024-01-01T00:00:00Z","response":")" + text +
         R"(","done":)" + (done ? "true" : "false") + "}\n";
}

/// A sandbox with the store and the grimoire "t"; settings are written as they are set.
struct NetCast {
  Sandbox box;
  std::string ollama_section, giga_section, tls_section, net_section;

  NetCast() {
    box.make_store();
    box.write(box.store() / "t.md", kGrimoire);
  }
  /// [ollama] at `server` (its URL and port).
  void ollama(const ScriptedServer& server) {
    ollama_section = "[ollama]\nmodel = \"x\"\napi_url = \"" + server.url() +
                     "\"\napi_port = " + std::to_string(server.port()) + "\n";
    write();
  }
  /// [giga] with the test credential and both endpoints at `server`.
  void giga(const ScriptedServer& server) {
    giga_section = "[giga]\nauth_token = \"" + kGigaCredential + "\"\nauth_url = \"" +
                   server.url() + "/api/v2/oauth\"\napi_base_url = \"" + server.url() +
                   "/api/v1\"\n";
    write();
  }
  /// [openai] at `server`'s "/v1" with the test key, in the per-user settings (a project's file
  /// that chose where the user's key goes would be warned about).
  void openai(const ScriptedServer& server) {
    box.write(box.settings_dir() / "config.toml", "[openai]\napi_url = \"" + server.url() +
                                                      "/v1\"\napi_key = \"" + kOpenAIKey + "\"\n");
  }
  /// [tls] with `ca_file`.
  void ca_file(const std::string& path) {
    tls_section = "[tls]\nca_file = \"" + path + "\"\n";
    write();
  }
  void write() const {
    box.write(box.work / "brolt.toml", ollama_section + giga_section + tls_section + net_section);
  }

  /// brolt cast -n t -m MODEL --stream true|false EXTRA... why is the sky blue?
  RunResult cast(const std::string& model, bool stream, std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {
        "cast", "-n", "t", "-m", model, "--stream", stream ? "true" : "false"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"why", "is", "the", "sky", "blue?"});
    return box.run(args);
  }
};

}  // namespace test
