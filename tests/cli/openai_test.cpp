// The chat-completions adapter over the exchange, against a scripted loopback server: the exact
// request, every recorded answer whole and streamed, the failures of each stage with their words,
// and the key kept out of everything written.

#include "backend/openai.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "generate.hpp"
#include "openai/vectors.hpp"
#include "support/server.hpp"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The "Zq81" in the key's middle is what the leak test looks for, so any piece of the key that
// gets through is caught.
const std::string kKey = "sk-test-Zq81wLmTnB";
const Headers kJson = {{"Content-Type", "application/json"}};
const Headers kEvents = {{"Content-Type", "text/event-stream"}};

// The base URL ends in "/v1", so every request's target is expected as "/v1/chat/completions"; an
// empty optional key means no Authorization header is sent.
openai::Config config_for(const test::ScriptedServer& server, std::optional<std::string> key) {
  openai::Config config;
  config.api_url = server.url() + "/v1";
  config.api_key = std::move(key);
  config.model = "gpt-4o-mini";
  return config;
}

/// A cast of "hi" with the system prompt "Be brief.", whole or streamed.
test::Generated cast(openai::Config config, bool stream) {
  brolt::CastRecord record{"gpt-4o-mini", "hi", "Be brief.", "", stream};
  // test::generate runs the strategy in the mode given and gathers what went to out and err and
  // any fatal message.
  return test::generate(brolt::OpenAIStrategy{std::move(config), {}, std::move(record)}, stream);
}

// All four combinations of mode and key. A whole answer is printed with a final newline and a
// streamed one without. The headers are compared as an ordered list: Host, Content-Type, an Accept
// that follows the mode, Authorization only when there is a key, and Content-Length last, equal to
// the body's size.
TEST(OpenAIAdapter, SendsExactlyTheRequestWithAndWithoutAKey) {
  for (bool stream : {false, true}) {
    for (const std::optional<std::string>& key :
         {std::optional<std::string>(), std::optional(kKey)}) {
      SCOPED_TRACE(std::string(stream ? "streamed" : "whole") + (key ? ", key" : ", no key"));
      test::ScriptedServer server;
      if (stream)
        server.expect(test::chunked(
            200, kEvents,
            {"data: {\"choices\":[{\"delta\":{\"content\":\"ok\"}}]}\n\n", "data: [DONE]\n\n"}));
      else
        server.expect(test::reply(200, kJson, R"({"choices":[{"message":{"content":"ok"}}]})"));
      const test::Generated g = cast(config_for(server, key), stream);
      EXPECT_TRUE(g.ok()) << g.fatal.value_or("reported");
      EXPECT_EQ(g.out, stream ? "ok" : "ok\n");
      // Exactly one request reaches the server per cast.
      const auto requests = server.requests();
      ASSERT_EQ(requests.size(), 1u);
      const auto& x = requests[0];
      EXPECT_EQ(x.method, "POST");
      EXPECT_EQ(x.target, "/v1/chat/completions");
      const std::string body = R"({"model":"gpt-4o-mini","messages":[{"role":"system",)"
                               R"("content":"Be brief."},{"role":"user","content":"hi"}],)"
                               R"("stream":)" +
                               std::string(stream ? "true" : "false") + "}";
      EXPECT_EQ(x.body, body);
      Headers expected = {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                          {"Content-Type", "application/json"},
                          {"Accept", stream ? "text/event-stream" : "application/json"}};
      if (key) expected.push_back({"Authorization", "Bearer " + kKey});
      expected.push_back({"Content-Length", std::to_string(body.size())});
      EXPECT_EQ(x.headers, expected);
    }
  }
}

// Each recorded sample gives a status, content type and body; a sample expected to succeed must
// print its content plus a newline, and any other must print nothing and fail with the recorded
// stderr text word for word.
TEST(OpenAIAdapter, EveryRecordedWholeAnswer) {
  for (const auto& sample : test::openai_vectors().at("chat_completion")) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    test::ScriptedServer server;
    server.expect(test::reply(sample.at("status"), {{"Content-Type", sample.at("content_type")}},
                              sample.at("body_text")));
    const test::Generated g = cast(config_for(server, kKey), false);
    if (sample.at("expected_exit") == 0) {
      ASSERT_TRUE(g.ok()) << g.fatal.value_or("reported");
      EXPECT_EQ(g.out, sample.at("expected_content").get<std::string>() + "\n");
    } else {
      EXPECT_EQ(g.out, "");
      ASSERT_TRUE(g.fatal);
      EXPECT_EQ(*g.fatal, sample.at("expected_stderr").get<std::string>());
    }
  }
}

// Cutting every 7 bytes splits events, and multi-byte characters, across chunks: a 20-byte body
// goes out as bytes 0–6, 7–13 and 14–19. Content received before a failure is still expected on
// out, and err must stay empty in every sample.
TEST(OpenAIAdapter, EveryRecordedStreamInPieces) {
  for (const auto& sample : test::openai_vectors().at("chat_completion_stream")) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    const std::string body = sample.at("body");
    // Pieces that cut events anywhere: every 7 bytes.
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < body.size(); i += 7) pieces.push_back(body.substr(i, 7));
    test::ScriptedServer server;
    server.expect(test::chunked(200, {{"Content-Type", sample.at("content_type")}}, pieces));
    const test::Generated g = cast(config_for(server, kKey), true);
    EXPECT_EQ(g.out, sample.at("expected_content").get<std::string>());
    EXPECT_EQ(g.err, "");
    if (sample.at("expected_exit") == 0) {
      EXPECT_TRUE(g.ok()) << g.fatal.value_or("reported");
    } else {
      ASSERT_TRUE(g.fatal);
      EXPECT_EQ(*g.fatal, sample.at("expected_stderr").get<std::string>());
    }
  }
}

// Each error sample is replayed whole and streamed and must give the same stderr both ways, except
// that samples with status 200 hold an error inside a stream and are replayed streamed only.
TEST(OpenAIAdapter, EveryRecordedErrorBodyWholeAndStreamed) {
  for (const auto& sample : test::openai_vectors().at("errors")) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    const unsigned status = sample.at("status");
    const Headers type = {{"Content-Type", sample.at("content_type")}};
    const std::string expected = sample.at("expected_stderr");
    for (bool stream : {false, true}) {
      if (status == 200 && !stream) continue;  // an error inside a stream
      test::ScriptedServer server;
      server.expect(test::reply(status, type, sample.at("body_text")));
      const test::Generated g = cast(config_for(server, kKey), stream);
      ASSERT_TRUE(g.fatal);
      EXPECT_EQ(*g.fatal, expected);
    }
  }
}

// Each message gets the "OpenAI error: " prefix and its %URL% is replaced by the endpoint; the
// match is by prefix because transport failures end with a cause after the colon that the test
// does not fix.
TEST(OpenAIAdapter, FailuresOfEachStage) {
  struct Row {
    const char* what;
    test::Script answer;
    bool stream;
    std::string message;  // "%URL%" stands for the endpoint
  };
  // A hand-made response with only a status line and Content-Length, and no Content-Type, closed
  // after sending; with "429 " and no phrase, the expected message supplies the standard "Too Many
  // Requests".
  const auto status_only = [](const std::string& line, const std::string& body) {
    test::Script s;
    s.send(line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body).close();
    return s;
  };
  const std::vector<Row> rows = {
      {"a status line without a reason phrase", status_only("HTTP/1.1 429 ", "slow down"), false,
       "429 Too Many Requests: slow down"},
      {"the server's own phrase", status_only("HTTP/1.1 401 Key Refused", ""), true,
       "401 Key Refused"},
      {"a whole answer that is not a chat completion",
       test::reply(200, kJson, R"({"object":"list","data":[]})"), false,
       "the answer is not a chat completion: the member \"choices\" is missing (status 200 OK, "
       "url %URL%)"},
      {"no choices", test::reply(200, kJson, R"({"choices":[]})"), false,
       "the answer holds no choices (status 200 OK, url %URL%)"},
      {"an error report with 200", test::reply(200, kJson, R"({"error":{"message":"busy"}})"),
       false, "busy"},
      {"a stream asked, JSON given",
       test::reply(200, kJson, R"({"choices":[{"message":{"content":"ok"}}]})"), true,
       "the answer is not an event stream: Content-Type \"application/json\" (status 200 OK, url "
       "%URL%)"},
      {"a connection reset mid-stream",
       test::Script()
           .send(
               "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 1000\r\n\r\n"
               "data: {\"choices\":[]}\n\n")
           .pause(std::chrono::milliseconds(50))
           .reset(),
       true, "request or response body error for url (%URL%): "},
      {"a body shorter than its length",
       test::Script().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"choices\":").close(),
       false, "request or response body error for url (%URL%): "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::ScriptedServer server;
    server.expect(row.answer);
    std::string message = "OpenAI error: " + row.message;
    const std::string url = server.url() + "/v1/chat/completions";
    // 5 is the length of "%URL%".
    if (auto at = message.find("%URL%"); at != message.npos) message.replace(at, 5, url);
    const test::Generated g = cast(config_for(server, kKey), row.stream);
    ASSERT_TRUE(g.fatal);
    EXPECT_TRUE(g.fatal->starts_with(message)) << *g.fatal;
    EXPECT_EQ(g.out, "");
  }
}

// No finish_reason and no [DONE] arrive, so "Hel" is kept on out, yet the cast still ends in a
// fatal message saying the answer was cut short.
TEST(OpenAIAdapter, AStreamCutShortIsSaidToBe) {
  // The body ends with no finish_reason and no [DONE]: the text stays, the sink's verdict follows.
  test::ScriptedServer server;
  server.expect(test::chunked(200, kEvents,
                              {R"(data: {"choices":[{"delta":{"content":"Hel"}}]})"
                               "\n\n"}));
  const test::Generated g = cast(config_for(server, kKey), true);
  EXPECT_EQ(g.out, "Hel");
  ASSERT_TRUE(g.fatal);
  EXPECT_EQ(*g.fatal,
            "OpenAI error: the answer was cut short: the stream ended before a finish_reason or "
            "[DONE]");
}

// The "{nope" event cannot be read; it must leave exactly one line on err while "a" and "b" on
// either side still join into the answer, which ends with success.
TEST(OpenAIAdapter, AnUnreadableChunkIsANoteAndTheAnswerGoesOn) {
  test::ScriptedServer server;
  server.expect(test::chunked(200, kEvents,
                              {R"(data: {"choices":[{"delta":{"content":"a"}}]})"
                               "\n\ndata: {nope\n\n",
                               R"(data: {"choices":[{"delta":{"content":"b"}}]})"
                               "\n\ndata: [DONE]\n\n"}));
  const test::Generated g = cast(config_for(server, kKey), true);
  EXPECT_TRUE(g.ok()) << g.fatal.value_or("reported");
  EXPECT_EQ(g.out, "ab");
  EXPECT_NE(g.err, "");
  EXPECT_EQ(g.err.find('\n'), g.err.size() - 1) << g.err;  // one line
}

// A key holding CR LF cannot go into a header and a base URL without a scheme cannot be used; both
// are refused with their own words, and connections() staying 0 shows neither cast opened a
// connection.
TEST(OpenAIAdapter, NothingIsSentWhenTheRequestCannotBeBuilt) {
  test::ScriptedServer server;
  auto config = config_for(server, kKey + "\r\nX-Evil: 1");
  const test::Generated whole = cast(config, false);
  ASSERT_TRUE(whole.fatal);
  EXPECT_TRUE(whole.fatal->starts_with("OpenAI error: the API key cannot be sent")) << *whole.fatal;
  // The key is made valid again so that the second failure comes from the URL alone.
  config.api_key = kKey;
  config.api_url = "127.0.0.1:" + std::to_string(server.port()) + "/v1";
  const test::Generated streamed = cast(config, true);
  ASSERT_TRUE(streamed.fatal);
  EXPECT_TRUE(streamed.fatal->starts_with("OpenAI error: the base URL ")) << *streamed.fatal;
  EXPECT_EQ(server.connections(), 0u);
}

// The port is taken from a server destroyed at the end of the block, so the cast goes to a port
// the test no longer serves, and both modes must name the full endpoint URL in the error.
TEST(OpenAIAdapter, AServerThatIsNotThereIsNamedWithItsUrl) {
  std::uint16_t port = 0;
  {
    test::ScriptedServer gone;
    port = gone.port();
  }
  openai::Config config;
  config.api_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  for (bool stream : {false, true}) {
    const test::Generated g = cast(config, stream);
    ASSERT_TRUE(g.fatal);
    EXPECT_TRUE(
        g.fatal->starts_with("OpenAI error: error sending request for url (http://"
                             "127.0.0.1:" +
                             std::to_string(port) + "/v1/chat/completions): "))
        << *g.fatal;
  }
}

// Each answer sends the key back in a different place: an error body, content, a refusal, an error
// message, a stream that splits the key across two deltas, an unreadable event, an error line, and
// the Content-Type itself. The key must show up as <redacted> and "Zq81" nowhere, so even the
// split halves, each printed as it arrives, must not give the key away.
TEST(OpenAIAdapter, TheKeyIsNeverInWhatIsWritten) {
  // A server that echoes the key everywhere it can.
  const std::string echo = "you sent " + kKey;
  const std::vector<std::pair<bool, test::Script>> answers = {
      {false, test::reply(401, {{"Content-Type", "text/plain"}}, echo)},
      {false, test::reply(200, kJson, R"({"choices":[{"message":{"content":")" + echo + "\"}}]}")},
      {false,
       test::reply(200, kJson,
                   R"({"choices":[{"message":{"content":null,"refusal":")" + echo + "\"}}]}")},
      {false, test::reply(200, kJson, R"({"error":{"message":")" + echo + "\"}}")},
      {true, test::chunked(200, kEvents,
                           {R"(data: {"choices":[{"delta":{"content":"you sent sk-te"}}]})"
                            "\n\n",
                            R"(data: {"choices":[{"delta":{"content":"st-Zq81wLmTnB"}}]})"
                            "\n\n",
                            "data: {" + echo + "\n\n", "error: " + echo + "\n\n"})},
      {true, test::reply(200, {{"Content-Type", "text/" + kKey}}, "")},
  };
  for (const auto& [stream, answer] : answers) {
    test::ScriptedServer server;
    server.expect(answer);
    const test::Generated g = cast(config_for(server, kKey), stream);
    // out, err and the fatal message are searched together, so a leak through any one of them
    // fails.
    const std::string seen = g.out + g.err + g.fatal.value_or("");
    EXPECT_NE(seen.find("<redacted>"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Zq81"), std::string::npos) << seen;
  }
}

}  // namespace
