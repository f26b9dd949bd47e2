// The network side against a scripted loopback server: the exact request, every recorded answer
// whole and streamed, the errors of each stage with their words, and the key kept out of them.

#include "openai/chat.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "openai/vectors.hpp"
#include "support/server.hpp"

namespace {

using openai::Error;
using openai::Step;
using Headers = std::vector<std::pair<std::string, std::string>>;

// A recognisable key. Its fragment Zq81 is searched for in the last test to show the key never
// comes back in texts or errors.
const std::string kKey = "sk-test-Zq81wLmTnB";
const Headers kJson = {{"Content-Type", "application/json"}};
const Headers kEvents = {{"Content-Type", "text/event-stream"}};

// Runs one coroutine to completion on its own io_context and returns its result. ioc.run() returns
// only once the spawned work is finished, and future.get() rethrows any exception the coroutine
// threw.
template <class F>
auto run(F&& make) {
  boost::asio::io_context ioc;
  auto future = boost::asio::co_spawn(ioc, make(), boost::asio::use_future);
  ioc.run();
  return future.get();
}

// Points the client at the scripted server with /v1 appended, so requests are expected at
// /v1/chat/completions. An empty key lets a test check the request without Authorization.
openai::Config config_for(const test::ScriptedServer& server, std::optional<std::string> key) {
  openai::Config config;
  config.api_url = server.url() + "/v1";
  config.api_key = std::move(key);
  config.model = "gpt-4o-mini";
  return config;
}

/// How a whole answer ended: its text, or its error.
struct Whole {
  std::vector<std::string> texts;
  std::optional<Error> error;
};

// The lambda captures config, system and user by reference. This holds because run finishes the
// coroutine before whole returns. Every text the callback receives is kept in order, and a failed
// result's error is copied out.
Whole whole(openai::Config config, std::string system = "Be brief.", std::string user = "hi") {
  return run([&]() -> boost::asio::awaitable<Whole> {
    Whole w;
    auto done = co_await openai::complete(
        config, system, user, [&w](std::string_view text) { w.texts.emplace_back(text); });
    if (!done) w.error = done.error();
    co_return w;
  });
}

/// How a stream ended: its text, the notes, the last step (or the error that kept it from
/// starting), and how many network reads took text.
struct Streamed {
  std::string text;
  std::vector<std::string> notes;
  std::optional<Step> last;
  std::optional<Error> error;
};

// Calls next() until a step other than more or note arrives. More steps only add text and note
// steps are collected, while the first other step is kept as last and ends the loop. text is a
// fresh string each round and is appended, so pieces of any size join into one answer.
Streamed streamed(openai::Config config) {
  return run([&]() -> boost::asio::awaitable<Streamed> {
    Streamed s;
    auto stream = co_await openai::open_stream(config, "Be brief.", "hi");
    if (!stream) {
      s.error = stream.error();
      co_return s;
    }
    for (;;) {
      std::string text;
      Step step = co_await stream->next(text);
      s.text += text;
      if (step.kind == Step::Kind::more) continue;
      if (step.kind == Step::Kind::note) {
        s.notes.push_back(step.note);
        continue;
      }
      s.last = step;
      co_return s;
    }
  });
}

// Tries all four pairings of whole or streamed with and without a key, each against a fresh
// server, and checks the method, the target, and the exact JSON body with stream true or false.
TEST(Chat, SendsExactlyTheRequestWithAndWithoutAKey) {
  for (bool stream : {false, true}) {
    for (const std::optional<std::string>& key :
         {std::optional<std::string>(), std::optional(kKey)}) {
      SCOPED_TRACE(std::string(stream ? "streamed" : "whole") + (key ? ", key" : ", no key"));
      test::ScriptedServer server;
      if (stream)
        server.expect(test::chunked(200, kEvents, {"data: [DONE]\n\n"}));
      else
        server.expect(test::reply(200, kJson, R"({"choices":[{"message":{"content":"ok"}}]})"));
      const auto config = config_for(server, key);
      if (stream)
        EXPECT_EQ(streamed(config).last->kind, Step::Kind::done);
      else
        EXPECT_EQ(whole(config).texts, std::vector<std::string>{"ok"});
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
      // Headers are compared in exact order: Host with the server's port, Content-Type, Accept
      // suited to the mode, Authorization only when a key is set, then Content-Length equal to the
      // body's size in bytes.
      Headers expected = {{"Host", "127.0.0.1:" + std::to_string(server.port())},
                          {"Content-Type", "application/json"},
                          {"Accept", stream ? "text/event-stream" : "application/json"}};
      if (key) expected.push_back({"Authorization", "Bearer " + kKey});
      expected.push_back({"Content-Length", std::to_string(body.size())});
      EXPECT_EQ(x.headers, expected);
    }
  }
}

// Each recorded whole-answer sample is served as it was recorded. An expected_exit of 0 requires
// exactly one text equal to expected_content. Otherwise, no text may reach the callback, and the
// error's to_string must match the recorded stderr.
TEST(Chat, EveryRecordedWholeAnswer) {
  for (const auto& sample : test::openai_vectors().at("chat_completion")) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    test::ScriptedServer server;
    server.expect(test::reply(sample.at("status"), {{"Content-Type", sample.at("content_type")}},
                              sample.at("body_text")));
    const Whole w = whole(config_for(server, kKey));
    if (sample.at("expected_exit") == 0) {
      ASSERT_FALSE(w.error) << w.error->to_string();
      EXPECT_EQ(w.texts, std::vector<std::string>{sample.at("expected_content")});
    } else {
      EXPECT_TRUE(w.texts.empty());
      ASSERT_TRUE(w.error);
      EXPECT_EQ(w.error->to_string(), sample.at("expected_stderr").get<std::string>());
    }
  }
}

// Each recorded stream body is sent as separate chunks, so events and even multi-byte characters
// are split at arbitrary places. The joined text must match, no notes may appear, and the last
// step must be done or carry the recorded error.
TEST(Chat, EveryRecordedStreamInPieces) {
  for (const auto& sample : test::openai_vectors().at("chat_completion_stream")) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    const std::string body = sample.at("body");
    // Pieces that cut events anywhere: every 7 bytes.
    std::vector<std::string> pieces;
    // Cuts the body every 7 bytes; a 20-byte body becomes pieces of 7, 7 and 6 bytes, since substr
    // stops at the end.
    for (std::size_t i = 0; i < body.size(); i += 7) pieces.push_back(body.substr(i, 7));
    test::ScriptedServer server;
    server.expect(test::chunked(200, {{"Content-Type", sample.at("content_type")}}, pieces));
    const Streamed s = streamed(config_for(server, kKey));
    ASSERT_FALSE(s.error) << s.error->to_string();
    EXPECT_EQ(s.text, sample.at("expected_content").get<std::string>());
    EXPECT_TRUE(s.notes.empty());
    ASSERT_TRUE(s.last);
    if (sample.at("expected_exit") == 0) {
      EXPECT_EQ(s.last->kind, Step::Kind::done);
    } else {
      EXPECT_EQ(s.last->error.to_string(), sample.at("expected_stderr").get<std::string>());
    }
  }
}

// Each error sample is tried whole and streamed. A sample with status 200 is an error inside a
// stream, so only its streamed form is tried. For whole answers, the error must be of kind status.
TEST(Chat, EveryRecordedErrorBodyWholeAndStreamed) {
  for (const auto& sample : test::openai_vectors().at("errors")) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    const unsigned status = sample.at("status");
    const Headers type = {{"Content-Type", sample.at("content_type")}};
    const std::string expected = sample.at("expected_stderr");
    for (bool stream : {false, true}) {
      if (status == 200 && !stream) continue;  // an error inside a stream
      test::ScriptedServer server;
      server.expect(test::reply(status, type, sample.at("body_text")));
      const auto config = config_for(server, kKey);
      if (stream) {
        const Streamed s = streamed(config);
        // A streamed failure can come either from opening the stream or from its final step, so
        // whichever is set is compared.
        const Error e = s.error ? *s.error : s.last->error;
        EXPECT_EQ(e.to_string(), expected);
      } else {
        const Whole w = whole(config);
        ASSERT_TRUE(w.error);
        EXPECT_EQ(w.error->kind, Error::Kind::status);
        EXPECT_EQ(w.error->to_string(), expected);
      }
    }
  }
}

// Each row pairs a scripted server answer with the expected error kind and the start of the
// expected message. Comparing only prefixes leaves free any detail after the colon, such as the
// cause given for transport errors.
TEST(Chat, FailuresOfEachStage) {
  struct Row {
    const char* what;
    test::Script answer;
    bool stream;
    Error::Kind kind;
    std::string message;  // "%URL%" stands for the endpoint
  };
  // Builds a raw reply from a status line and a body, with a correct Content-Length and no
  // Content-Type, then closes the connection.
  const auto status_only = [](const std::string& line, const std::string& body) {
    test::Script s;
    s.send(line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body).close();
    return s;
  };
  // The first two rows show that a missing reason phrase is filled with the standard one (429
  // becomes Too Many Requests) while a server's own phrase is kept. The last two rows end the body
  // early, by a reset or a close, before the promised length arrives.
  const std::vector<Row> rows = {
      {"a status line without a reason phrase", status_only("HTTP/1.1 429 ", "slow down"), false,
       Error::Kind::status, "429 Too Many Requests: slow down"},
      {"the server's own phrase", status_only("HTTP/1.1 401 Key Refused", ""), true,
       Error::Kind::status, "401 Key Refused"},
      {"a whole answer that is not a chat completion",
       test::reply(200, kJson, R"({"object":"list","data":[]})"), false, Error::Kind::answer,
       "the answer is not a chat completion: the member \"choices\" is missing (status 200 OK, "
       "url %URL%)"},
      {"no choices", test::reply(200, kJson, R"({"choices":[]})"), false, Error::Kind::answer,
       "the answer holds no choices (status 200 OK, url %URL%)"},
      {"an error report with 200", test::reply(200, kJson, R"({"error":{"message":"busy"}})"),
       false, Error::Kind::server, "busy"},
      {"a stream asked, JSON given",
       test::reply(200, kJson, R"({"choices":[{"message":{"content":"ok"}}]})"), true,
       Error::Kind::answer,
       "the answer is not an event stream: Content-Type \"application/json\" (status 200 OK, url "
       "%URL%)"},
      {"a connection reset mid-stream",
       test::Script()
           .send(
               "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 1000\r\n\r\n"
               "data: {\"choices\":[]}\n\n")
           .pause(std::chrono::milliseconds(50))
           .reset(),
       true, Error::Kind::transport, "request or response body error for url (%URL%): "},
      {"a body shorter than its length",
       test::Script().send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"choices\":").close(),
       false, Error::Kind::transport, "request or response body error for url (%URL%): "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    test::ScriptedServer server;
    server.expect(row.answer);
    const auto config = config_for(server, kKey);
    std::string message = row.message;
    const std::string url = server.url() + "/v1/chat/completions";
    // replace(at, 5, url) removes the five characters of %URL% and puts the full endpoint in their
    // place. Only the first occurrence is replaced.
    if (auto at = message.find("%URL%"); at != message.npos) message.replace(at, 5, url);
    std::optional<Error> error;
    if (row.stream) {
      const Streamed s = streamed(config);
      error = s.error ? s.error : std::optional(s.last->error);
    } else {
      error = whole(config).error;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, row.kind) << error->message;
    EXPECT_TRUE(error->message.starts_with(message)) << error->message;
  }
}

TEST(Chat, AStreamCutShortEndsWithoutItsMark) {
  // The body ends with no finish_reason and no [DONE]: the stream says so, the caller words it.
  test::ScriptedServer server;
  server.expect(test::chunked(200, kEvents,
                              {R"(data: {"choices":[{"delta":{"content":"Hel"}}]})"
                               "\n\n"}));
  const Streamed s = streamed(config_for(server, kKey));
  ASSERT_FALSE(s.error);
  ASSERT_TRUE(s.last);
  EXPECT_EQ(s.last->kind, Step::Kind::done);
  // The body ended without a finish_reason or [DONE], so the done step must say the answer is
  // incomplete while still handing on the text that came.
  EXPECT_FALSE(s.last->complete);
  EXPECT_EQ(s.text, "Hel");
}

// A key holding CR LF, and a URL with no scheme, must each fail as a request error: the bad key on
// the whole path, the bad URL on the streamed path. The zero connection count at the end shows
// that neither reached the server.
TEST(Chat, NothingIsSentWhenTheRequestCannotBeBuilt) {
  test::ScriptedServer server;
  auto config = config_for(server, kKey + "\r\nX-Evil: 1");
  const Whole w = whole(config);
  ASSERT_TRUE(w.error);
  EXPECT_EQ(w.error->kind, Error::Kind::request);
  config.api_key = kKey;
  config.api_url = "127.0.0.1:" + std::to_string(server.port()) + "/v1";
  const Streamed s = streamed(config);
  ASSERT_TRUE(s.error);
  EXPECT_EQ(s.error->kind, Error::Kind::request);
  EXPECT_EQ(server.connections(), 0u);
}

// A server is started and then destroyed to get a port that nothing listens on. Both paths, with
// no key set, must then give a transport error that names the full endpoint.
TEST(Chat, AServerThatIsNotThereIsNamedWithItsUrl) {
  std::uint16_t port = 0;
  {
    test::ScriptedServer gone;
    port = gone.port();
  }
  openai::Config config;
  config.api_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  for (bool stream : {false, true}) {
    const std::optional<Error> e = stream ? streamed(config).error : whole(config).error;
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind, Error::Kind::transport);
    EXPECT_TRUE(
        e->to_string().starts_with("OpenAI error: error sending request for url (http://"
                                   "127.0.0.1:" +
                                   std::to_string(port) + "/v1/chat/completions): "))
        << e->to_string();
  }
}

// Each answer puts the key somewhere different: a status body, the content, a refusal, an error
// report, content split across two events, a broken event and an error line, and the Content-Type
// itself. Everything the caller can see is joined together and checked.
TEST(Chat, TheKeyIsNeverInWhatComesBack) {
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
    std::string seen;
    const auto config = config_for(server, kKey);
    if (stream) {
      const Streamed s = streamed(config);
      seen = s.text;
      for (const auto& n : s.notes) seen += n;
      if (s.error) seen += s.error->to_string();
      if (s.last) seen += s.last->error.to_string();
    } else {
      const Whole w = whole(config);
      for (const auto& t : w.texts) seen += t;
      if (w.error) seen += w.error->to_string();
    }
    // Both checks are needed: the fragment being absent would also pass if the key were silently
    // dropped, so the redaction marker shows it was replaced.
    EXPECT_NE(seen.find("<redacted>"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("Zq81"), std::string::npos) << seen;
  }
}

}  // namespace
