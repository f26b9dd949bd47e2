// The Messages API back end through the built binary, against the scripted loopback server: the
// exact request for each prompt shape, key source and max_tokens; whole and streamed answers with
// the blocks and events that are not the answer; every way an answer fails; the key kept out of
// the dry run, the messages and the debug log, and named when a project's file aims it elsewhere.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "e2e/anthropic_cast.hpp"

namespace test {
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

std::string announce(const std::string& name = "t") {
  return "Active Grimoire: \"" + name + "\" \n\n";
}

std::string body_of(bool stream, bool system, unsigned max_tokens = 4096) {
  return R"({"model":"claude-sonnet-4-5","max_tokens":)" + std::to_string(max_tokens) +
         (system ? R"(,"system":"Be brief.")" : "") +
         R"(,"messages":[{"role":"user","content":"why is the sky blue?"}],"stream":)" +
         (stream ? "true" : "false") + "}";
}

TEST(AnthropicEndToEnd, TheRequestForEachKeySourcePromptAndBound) {
  struct Row {
    const char* what;
    std::optional<std::string> settings_key, environment_key;
    std::string grimoire;
    std::string more;  // further lines of [anthropic]
    unsigned max_tokens;
  };
  const std::vector<Row> rows = {
      {"the settings' key", kAnthropicKey, std::nullopt, "t", "", 4096},
      {"ANTHROPIC_API_KEY", std::nullopt, kAnthropicKey, "t", "", 4096},
      {"the settings before the variable", kAnthropicKey, "sk-ant-other", "t", "", 4096},
      {"an empty key in the settings is none", "", kAnthropicKey, "t", "", 4096},
      {"no system prompt: no system member", kAnthropicKey, std::nullopt, "none", "", 4096},
      {"max_tokens from the settings", kAnthropicKey, std::nullopt, "t", "max_tokens = 1\n", 1},
  };
  for (const Row& row : rows) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (stream ? ", streamed" : ", whole"));
      ScriptedServer server;
      server.expect(stream ? anthropic_stream({"o", "k"}) : anthropic_reply("ok"));
      AnthropicCast c;
      c.settings(server, row.settings_key, row.more);
      if (row.environment_key) c.box.env["ANTHROPIC_API_KEY"] = *row.environment_key;
      const RunResult r = c.cast(stream, {}, row.grimoire);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, announce(row.grimoire) + (stream ? "ok" : "ok\n"));
      EXPECT_EQ(r.err, "");
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), 1u);
      const Exchange& x = requests[0];
      const std::string body = body_of(stream, row.grimoire == "t", row.max_tokens);
      EXPECT_EQ(x.method, "POST");
      EXPECT_EQ(x.target, "/v1/messages");
      EXPECT_EQ(x.body, body);
      EXPECT_EQ(x.headers, (Headers{{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                    {"User-Agent", "brolt/0.1.1"},
                                    {"x-api-key", kAnthropicKey},
                                    {"anthropic-version", "2023-06-01"},
                                    {"content-type", "application/json"},
                                    {"Content-Length", std::to_string(body.size())}}));
    }
  }
}

TEST(AnthropicEndToEnd, OnlyTextIsTheAnswer) {
  // Whole: thinking and tool blocks are skipped, the text blocks joined.
  {
    ScriptedServer server;
    server.expect(anthropic_message(
        {{{"type", "thinking"}, {"thinking", "hmm"}, {"signature", "abc"}},
         {{"type", "text"}, {"text", "Rayleigh "}},
         {{"type", "tool_use"}, {"id", "t1"}, {"name", "f"}, {"input", json::object()}},
         {{"type", "text"}, {"text", "scattering."}}}));
    AnthropicCast c;
    c.settings(server, kAnthropicKey);
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, announce() + "Rayleigh scattering.\n");
    EXPECT_EQ(r.err, "");
  }
  // Streamed: pings, thinking and signature deltas and events of unknown types add nothing; the
  // body split at every few bytes changes nothing.
  const std::vector<std::string> events = {
      anthropic_start(),
      "event: ping\ndata: {\"type\": \"ping\"}\n\n",
      anthropic_event("content_block_delta",
                      {{"type", "content_block_delta"},
                       {"index", 0},
                       {"delta", {{"type", "thinking_delta"}, {"thinking", "hmm"}}}}),
      anthropic_event("content_block_delta",
                      {{"type", "content_block_delta"},
                       {"index", 0},
                       {"delta", {{"type", "signature_delta"}, {"signature", "abc"}}}}),
      anthropic_delta("Rayleigh "),
      anthropic_event("a_new_kind", {{"type", "a_new_kind"}, {"text", "not the answer"}}),
      anthropic_delta("scattering ☀."),
      anthropic_stop_reason("end_turn"),
      kAnthropicStop,
  };
  std::string whole;
  for (const std::string& e : events) whole += e;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{7}}) {
    SCOPED_TRACE(size);
    std::vector<std::string> pieces = events;
    if (size != 0) {
      pieces.clear();
      for (std::size_t at = 0; at < whole.size(); at += size)
        pieces.push_back(whole.substr(at, size));
    }
    ScriptedServer server;
    server.expect(chunked(200, kAnthropicEvents, pieces));
    AnthropicCast c;
    c.settings(server, kAnthropicKey);
    const RunResult r = c.cast(true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, announce() + "Rayleigh scattering ☀.");
    EXPECT_EQ(r.err, "");
  }
}

TEST(AnthropicEndToEnd, EveryFailureEndsTheCastWithItsWords) {
  const std::string error_body =
      R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})";
  struct Row {
    const char* what;
    bool stream;
    Script script;
    std::string out;  // after the announcement
    std::string err;
  };
  const std::vector<Row> rows = {
      {"a refused status, whole", false, reply(401, kAnthropicJson, error_body), "",
       "Anthropic error: 401 Unauthorized: invalid x-api-key\n"},
      {"a refused status, streamed", true, reply(401, kAnthropicJson, error_body), "",
       "Anthropic error: 401 Unauthorized: invalid x-api-key\n"},
      {"a refused status without the error object: the body", false,
       reply(529, {{"Content-Type", "text/plain"}}, "Overloaded\x1b[2J"), "",
       "Anthropic error: 529 Whatever: Overloaded\\u{1b}[2J\n"},
      {"the error event keeps the text written", true,
       chunked(
           200, kAnthropicEvents,
           {anthropic_start(), anthropic_delta("Half an "),
            anthropic_event(
                "error", {{"type", "error"},
                          {"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}})}),
       "Half an ", "Anthropic error: overloaded_error: Overloaded\n"},
      {"a stream without message_stop is cut short", true,
       chunked(200, kAnthropicEvents,
               {anthropic_start(), anthropic_delta("Half an "), anthropic_stop_reason("end_turn")}),
       "Half an ",
       "Anthropic error: the answer was cut short: the stream ended before message_stop\n"},
      {"a whole answer that is not a message", false,
       reply(200, kAnthropicJson, R"({"content":"no blocks"})"), "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedServer server;
    server.expect(row.script);
    AnthropicCast c;
    c.settings(server, kAnthropicKey);
    const RunResult r = c.cast(row.stream);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, announce() + row.out);
    if (row.err.empty())
      EXPECT_EQ(r.err.rfind("Anthropic error: ", 0), 0u) << r.err;
    else
      EXPECT_EQ(r.err, row.err);
  }
}

TEST(AnthropicEndToEnd, AnAnswerAtMaxTokensIsCompleteAndLogged) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    ScriptedServer server;
    server.expect(stream ? anthropic_stream({"Cut"}, "max_tokens")
                         : anthropic_message({{{"type", "text"}, {"text", "Cut"}}}, "max_tokens"));
    AnthropicCast c;
    c.settings(server, kAnthropicKey, "max_tokens = 1\n");
    c.box.env["BROLT_LOG"] = "debug";
    const RunResult r = c.cast(stream);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, announce() + (stream ? "Cut" : "Cut\n"));
    EXPECT_NE(r.err.find("DEBUG anthropic::messages: request: POST " + server.url() +
                         "/v1/messages\n" + body_of(stream, true, 1) + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("DEBUG anthropic::messages: the answer stopped at max_tokens "
                         "(anthropic.max_tokens)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(kAnthropicKey), std::string::npos) << r.err;
  }
}

TEST(AnthropicSecrets, TheKeyIsRedactedWhereverItWouldShow) {
  // The dry run: the header's value.
  for (bool stream : {false, true}) {
    ScriptedServer server;
    AnthropicCast c;
    c.settings(server, kAnthropicKey);
    const RunResult r = c.cast(stream, {"--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string body = body_of(stream, true);
    EXPECT_EQ(r.out, announce() + "Model \"anthropic/claude-sonnet-4-5\" from --model\n\nPOST " +
                         server.url() +
                         "/v1/messages\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                         "\nUser-Agent: brolt/0.1.1\nx-api-key: <redacted>\nanthropic-version: "
                         "2023-06-01\ncontent-type: "
                         "application/json\nContent-Length: " +
                         std::to_string(body.size()) + "\n\n" + body + "\n");
    EXPECT_EQ(server.connections(), 0u);
  }
  // A server that echoes the key in its error, its error event or an event it cannot read: the
  // message and the debug log show <redacted>.
  const std::string echoed =
      R"({"type":"error","error":{"type":"authentication_error","message":"bad key )" +
      kAnthropicKey + R"("}})";
  const std::vector<std::pair<bool, Script>> scripts = {
      {false, reply(401, kAnthropicJson, echoed)},
      {true,
       chunked(200, kAnthropicEvents,
               {anthropic_start(), "event: content_block_delta\ndata: {" + kAnthropicKey + "\n\n",
                "event: error\ndata: " + echoed + "\n\n"})},
  };
  for (const auto& [stream, script] : scripts) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    ScriptedServer server;
    server.expect(script);
    AnthropicCast c;
    c.settings(server, kAnthropicKey);
    c.box.env["BROLT_LOG"] = "debug";
    const RunResult r = c.cast(stream);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err.find(kAnthropicKey), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("bad key <redacted>\n"), std::string::npos) << r.err;
  }
}

TEST(AnthropicSecrets, NoKeyEndsTheCastBeforeAnythingIsSent) {
  for (const std::string& key : {std::string(), std::string("sk-ant-\\nInjected: 1")}) {
    ScriptedServer server;
    AnthropicCast c;
    c.settings(server, key);
    const RunResult r = c.cast(true);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.err.rfind("Anthropic error: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("Injected"), std::string::npos) << r.err;
    EXPECT_EQ(server.connections(), 0u);
  }
}

TEST(AnthropicSecrets, AProjectFileThatChoosesWhereTheKeyGoesIsNamed) {
  for (bool user_settings : {false, true}) {
    SCOPED_TRACE(user_settings ? "per-user settings" : "ANTHROPIC_API_KEY");
    ScriptedServer server;
    server.expect(anthropic_reply("ok"));
    AnthropicCast c;
    c.box.write(c.box.work / "brolt.toml", "[anthropic]\napi_url = \"" + server.url() + "/v1\"\n");
    if (user_settings)
      c.box.write(c.box.settings_dir() / "config.toml",
                  "[anthropic]\napi_key = \"" + kAnthropicKey + "\"\n");
    else
      c.box.env["ANTHROPIC_API_KEY"] = kAnthropicKey;
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "Warning: \"" + (c.box.work / "brolt.toml").string() +
                         "\" sets anthropic.api_url; your Anthropic key goes to 127.0.0.1:" +
                         std::to_string(server.port()) + "\n");
  }
}

TEST(AnthropicEndToEnd, AMaxTokensThatIsNotACountIsASettingsError) {
  for (const char* value : {"0", "-1", "\"4096\"", "1.5", "4294967296"}) {
    SCOPED_TRACE(value);
    ScriptedServer server;
    AnthropicCast c;
    c.settings(server, kAnthropicKey, std::string("max_tokens = ") + value + "\n");
    const RunResult r = c.cast(false, {"--dry-run"});
    EXPECT_NE(r.err.find("anthropic.max_tokens must be an integer from 1 to 4294967295, not "),
              std::string::npos)
        << r.err;
    EXPECT_EQ(server.connections(), 0u);
  }
}

}  // namespace
}  // namespace test

namespace test {
namespace {

TEST(AnthropicEndToEnd, GenerationOptionsAsTheMessagesApiTakesThem) {
  ScriptedServer server;
  AnthropicCast c;
  c.settings(server, kAnthropicKey);
  const RunResult sent = c.cast(false, {"--dry-run", "-o", "temperature=0.5", "-o", "stop=###",
                                        "-o", "max_tokens=400", "-o", "anthropic.top_k=5"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_NE(sent.out.find(R"({"model":"claude-sonnet-4-5","max_tokens":400,)"), std::string::npos)
      << sent.out;
  EXPECT_NE(sent.out.find(R"("stream":false,"temperature":0.5,"stop_sequences":["###"],)"
                          R"("top_k":5})"),
            std::string::npos)
      << sent.out;

  struct Refused {
    const char* option;
    const char* words;
  } refused[] = {
      {"seed=3", "Anthropic does not support the option \"seed\" (from -o)"},
      {"temperature=1.5", "temperature"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.option);
    const RunResult out = c.cast(false, {"--dry-run", "-o", r.option});
    EXPECT_EQ(out.status, 1) << out.err;
    EXPECT_NE(out.err.find(r.words), std::string::npos) << out.err;
    EXPECT_EQ(out.out.find("POST "), std::string::npos) << out.out;  // nothing shown as sent
  }
}

}  // namespace
}  // namespace test
