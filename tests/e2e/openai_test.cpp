// The chat-completions back end through the built binary, against the scripted loopback server:
// the exact request for every prompt shape, key source, base URL and model name; every recorded
// answer, stream and error body, byte for byte.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "e2e/openai_cast.hpp"

namespace test {
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The banner for the named grimoire; the default "t" matches the tests that do not choose one.
std::string announce(const std::string& name = "t") {
  return "Active Grimoire: \"" + name + "\" \n\n";
}

/// `body` as chunks of at most `size` bytes.
std::vector<std::string> pieces(const std::string& body, std::size_t size) {
  // For example, a 12-byte body with size 5 gives pieces of 5, 5 and 2 bytes, and an empty body
  // gives no pieces.
  std::vector<std::string> out;
  for (std::size_t at = 0; at < body.size(); at += size) out.push_back(body.substr(at, size));
  return out;
}

// Every key source, every grimoire in kOpenAIGrimoires and both modes, with the whole request
// checked: method, target, body, and each header in order.
TEST(OpenAIEndToEnd, RequestForEveryPromptShapeAndKeySource) {
  struct Source {
    const char* what;
    std::optional<std::string> settings_key;
    std::optional<std::string> environment_key;
    std::optional<std::string> sent;  // the key in the Authorization header, if any
  };
  const std::vector<Source> sources = {
      {"no key anywhere", std::nullopt, std::nullopt, std::nullopt},
      {"the settings' key", kOpenAIKey, std::nullopt, kOpenAIKey},
      {"OPENAI_API_KEY", std::nullopt, kOpenAIKey, kOpenAIKey},
      {"the settings before OPENAI_API_KEY", kOpenAIKey, "sk-from-the-environment", kOpenAIKey},
      {"an empty OPENAI_API_KEY is none", std::nullopt, "", std::nullopt},
      {"an empty key in the settings is none", "", kOpenAIKey, kOpenAIKey},
  };
  for (const Source& source : sources) {
    for (const auto& [name, text] : kOpenAIGrimoires) {
      for (bool stream : {false, true}) {
        SCOPED_TRACE(std::string(source.what) + ", " + name + (stream ? ", streamed" : ", whole"));
        ScriptedServer server;
        server.expect(stream ? openai_stream({"ok"}) : openai_reply("ok"));
        OpenAICast c;
        c.settings(server, source.settings_key);
        if (source.environment_key) c.box.env["OPENAI_API_KEY"] = *source.environment_key;
        const RunResult r = c.cast(stream, name);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, announce(name) + (stream ? "ok" : "ok\n"));
        EXPECT_EQ(r.err, "");

        // ordered_json keeps the keys in insertion order, so dump() writes "role" before "content"
        // as the binary does; plain json would sort them.
        nlohmann::ordered_json messages = nlohmann::ordered_json::array();
        // The grimoires "sys" and "both" add the system message. "usr" and "both" prefix the
        // question with "Translate:" and a blank line.
        const bool system = name == "sys" || name == "both";
        const bool user = name == "usr" || name == "both";
        if (system) messages.push_back({{"role", "system"}, {"content", "Be brief."}});
        messages.push_back(
            {{"role", "user"},
             {"content", user ? "Translate:\n\nwhy is the sky blue?" : "why is the sky blue?"}});
        const std::string body = R"({"model":"gpt-4o-mini","messages":)" + messages.dump() +
                                 R"(,"stream":)" + (stream ? "true" : "false") + "}";
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const Exchange& x = requests[0];
        EXPECT_EQ(x.method, "POST");
        EXPECT_EQ(x.target, "/v1/chat/completions");
        EXPECT_EQ(x.body, body);
        // The expected headers in the exact order sent; Host carries the server's port.
        Headers headers = {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                           {"User-Agent", "brolt/0.1.1"},
                           {"Content-Type", "application/json"},
                           {"Accept", stream ? "text/event-stream" : "application/json"}};
        if (source.sent) headers.push_back({"Authorization", "Bearer " + *source.sent});
        // Content-Length always comes last, after Authorization when a key is sent.
        headers.push_back({"Content-Length", std::to_string(body.size())});
        EXPECT_EQ(x.headers, headers);
      }
    }
  }
}

// The base URL becomes the target as follows: trailing slashes collapse to one, an empty base
// gives "/chat/completions", a query string moves after the path, and a fragment is dropped.
TEST(OpenAIEndToEnd, TheEndpointFollowsTheBaseUrl) {
  struct Row {
    std::string base;    // after "http://127.0.0.1:PORT"
    std::string target;  // the request target
  };
  const std::vector<Row> rows = {
      {"/v1", "/v1/chat/completions"},
      {"/v1/", "/v1/chat/completions"},
      {"/v1//", "/v1/chat/completions"},
      {"", "/chat/completions"},
      {"/", "/chat/completions"},
      {"/openai/deployments/gpt/v1", "/openai/deployments/gpt/v1/chat/completions"},
      {"/v1?api-version=2024-10-21", "/v1/chat/completions?api-version=2024-10-21"},
      {"/v1/?a=1&b=2#section", "/v1/chat/completions?a=1&b=2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.base);
    ScriptedServer server;
    server.expect(openai_reply("ok"));
    OpenAICast c;
    c.settings(server.url() + row.base);
    const RunResult r = c.cast(false);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, row.target);
  }
}

// Whatever follows "openai/" is sent unchanged as the model, including slashes, colons and a lone
// space.
TEST(OpenAIEndToEnd, TheModelNameIsSentAsItIs) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"openai/gpt-4o-mini", "gpt-4o-mini"},
      {"openai/llama3.1:8b", "llama3.1:8b"},
      {"openai/meta-llama/Llama-3.1-8B-Instruct", "meta-llama/Llama-3.1-8B-Instruct"},
      {"openai/ ", " "},  // only "openai/" alone names no model (model_test.cpp)
  };
  for (const auto& [selector, model] : rows) {
    SCOPED_TRACE(selector);
    ScriptedServer server;
    server.expect(openai_reply("ok"));
    OpenAICast c;
    c.settings(server);
    const RunResult r = c.cast(false, "t", selector);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(server.requests().size(), 1u);
    // json(model).dump() quotes and escapes the name as JSON, which is how it must appear in the
    // body.
    EXPECT_TRUE(server.requests()[0].body.starts_with(R"({"model":)" + json(model).dump() +
                                                      R"(,"messages":)"))
        << server.requests()[0].body;
  }
}

TEST(OpenAIEndToEnd, EveryRecordedWholeAnswer) {
  // Each recorded sample gives a status, a content type, a body, and the expected exit status,
  // content and standard error.
  for (const auto& sample : openai_samples().at("chat_completion")) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    ScriptedServer server;
    server.expect(reply(sample.at("status"), {{"Content-Type", sample.at("content_type")}},
                        sample.at("body_text")));
    OpenAICast c;
    c.settings(server, kOpenAIKey);
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, sample.at("expected_exit").get<int>()) << r.err;
    const auto& content = sample.at("expected_content");
    // A null expected_content means nothing after the banner; otherwise the answer is followed by
    // a newline.
    EXPECT_EQ(r.out, announce() + (content.is_null() ? "" : content.get<std::string>() + "\n"));
    const std::string err = sample.at("expected_stderr");
    // The recorded standard error has no trailing newline, and the binary adds one.
    EXPECT_EQ(r.err, err.empty() ? "" : err + "\n");
  }
}

TEST(OpenAIEndToEnd, EveryRecordedStreamInPieces) {
  for (const auto& sample : openai_samples().at("chat_completion_stream")) {
    // Pieces of 5 bytes split events in mid-line, 64 bytes cross line ends, and 100000 bytes sends
    // any body up to that size in one chunk. The output must be the same for all three.
    for (std::size_t size : {5, 64, 100000}) {
      SCOPED_TRACE(sample.at("name").get<std::string>() + ", pieces of " + std::to_string(size));
      ScriptedServer server;
      server.expect(chunked(200, {{"Content-Type", sample.at("content_type")}},
                            pieces(sample.at("body"), size)));
      OpenAICast c;
      c.settings(server, kOpenAIKey);
      const RunResult r = c.cast(true);
      EXPECT_EQ(r.status, sample.at("expected_exit").get<int>()) << r.err;
      // Streamed content is printed without a trailing newline.
      EXPECT_EQ(r.out, announce() + sample.at("expected_content").get<std::string>());
      const std::string err = sample.at("expected_stderr");
      EXPECT_EQ(r.err, err.empty() ? "" : err + "\n");
    }
  }
}

TEST(OpenAIEndToEnd, EveryRecordedErrorBodyInBothModes) {
  for (const auto& sample : openai_samples().at("errors")) {
    const unsigned status = sample.at("status");
    for (bool stream : {false, true}) {
      // Samples with status 200 are error events inside a stream, so they run only streamed.
      if (status == 200 && !stream) continue;  // an error event inside a stream
      SCOPED_TRACE(sample.at("name").get<std::string>() + (stream ? ", streamed" : ", whole"));
      ScriptedServer server;
      // In both modes the server answers with the recorded status, content type and body.
      server.expect(
          reply(status, {{"Content-Type", sample.at("content_type")}}, sample.at("body_text")));
      OpenAICast c;
      c.settings(server, kOpenAIKey);
      const RunResult r = c.cast(stream);
      // Every error exits with 3 and leaves only the banner on standard output.
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, announce());
      EXPECT_EQ(r.err, sample.at("expected_stderr").get<std::string>() + "\n");
    }
  }
}

}  // namespace
}  // namespace test
