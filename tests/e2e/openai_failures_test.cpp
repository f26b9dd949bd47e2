// The chat-completions back end through the built binary when things go wrong: the ends of a
// stream, error reports and refusals inside it, refused statuses, answers that cannot be used,
// settings that cannot be used (nothing sent) and a server that is not there, byte for byte.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/openai_cast.hpp"

namespace test {
namespace {

// The same text as announcement("t"). Every run prints it first, even when the cast fails.
std::string announce() { return "Active Grimoire: \"t\" \n\n"; }

// Each row runs in streamed mode against a fresh server and sandbox, and stdout and stderr are
// compared byte for byte.
TEST(OpenAIEndToEnd, TheEndsOfAStreamAndWhatGoesWrongInIt) {
  const std::string hello = openai_delta("Hel") + openai_delta("lo");
  const std::string cut_short =
      "OpenAI error: the answer was cut short: the stream ended before a finish_reason or "
      "[DONE]\n";
  struct Row {
    const char* what;
    std::vector<std::string> events;
    int status;
    std::string out, err;
  };
  // A finish_reason without [DONE] still succeeds, while a comment-only stream counts as cut short
  // with no text. Anything after [DONE], even an error event, is not read. Chunk numbers in the
  // warning count from 1, so the bad second event is "chunk 2". Refusal fragments are joined and
  // fail with an empty answer. The invalid byte's offset is hello.size() + 6, where 6 is the
  // length of "data: " before it.
  const std::vector<Row> rows = {
      {"[DONE] after a finish_reason", {hello, kOpenAIFinish, kOpenAIDone}, 0, "Hello", ""},
      {"a finish_reason and no [DONE] (older servers)", {hello, kOpenAIFinish}, 0, "Hello", ""},
      {"cut before any finish_reason", {hello}, 3, "Hello", cut_short},
      {"cut before anything", {": keep-alive\n\n"}, 3, "", cut_short},
      {"nothing after [DONE] is read",
       {openai_delta("Hel"), kOpenAIDone, openai_delta("lo"), "error: {\"message\":\"x\"}\n\n"},
       0,
       "Hel",
       ""},
      {"an error event mid-stream",
       {hello,
        R"(data: {"error":{"message":"Context size has been exceeded.","code":500}})"
        "\n\n",
        kOpenAIDone},
       3,
       "Hello",
       "OpenAI error: Context size has been exceeded.\n"},
      {"the legacy error field mid-stream",
       {hello,
        R"(error: {"code":400,"message":"too long","type":"invalid_request_error"})"
        "\n\n",
        kOpenAIDone},
       3,
       "Hello",
       "OpenAI error: too long\n"},
      {"an unreadable chunk is skipped with one line",
       {openai_delta("Hel"), "data: {\"choices\":[{\"delta\":{\"content\":5}}]}\n\n",
        openai_delta("lo"), kOpenAIFinish, kOpenAIDone},
       0,
       "Hello",
       "OpenAI warning: skipped chunk 2 (choices[0].delta.content is not a string or null): "
       "{\"choices\":[{\"delta\":{\"content\":5}}]}\n"},
      {"a streamed refusal",
       {R"(data: {"choices":[{"delta":{"role":"assistant","content":null,"refusal":""}}]})"
        "\n\n",
        R"(data: {"choices":[{"delta":{"refusal":"I can't"}}]})"
        "\n\n",
        R"(data: {"choices":[{"delta":{"refusal":" help."}}]})"
        "\n\n",
        kOpenAIFinish, kOpenAIDone},
       3,
       "",
       "OpenAI refusal: I can't help.\n"},
      {"invalid UTF-8",
       {hello, "data: \xff\n\n"},
       3,
       "Hello",
       "OpenAI error: invalid UTF-8 in the event stream at byte offset " +
           std::to_string(hello.size() + 6) + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedServer server;
    // Each row's events go out as chunks with the 5 ms interval passed to chunked.
    server.expect(chunked(200, kOpenAIEvents, row.events, std::chrono::milliseconds(5)));
    OpenAICast c;
    c.settings(server);
    const RunResult r = c.cast(true);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, announce() + row.out);
    EXPECT_EQ(r.err, row.err);
  }
}

TEST(OpenAIEndToEnd, FailuresOfEachStageInBothModes) {
  // Writes the status line exactly as given, followed by Content-Length and the body, then closes.
  // For example, raw("HTTP/1.1 429 ", "") sends "HTTP/1.1 429 \r\nContent-Length: 0\r\n\r\n".
  const auto raw = [](const std::string& head, const std::string& body) {
    return Script()
        .send(head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body)
        .close();
  };
  struct Row {
    const char* what;
    Script answer;
    std::string err;  // "URL" stands for the endpoint
  };
  // An empty reason phrase is filled with the standard one ("Too Many Requests"), while the
  // server's own phrase ("Warming Up") is kept. An HTML body keeps its inner CRs as a visible
  // "\r", and its final CRLF becomes one line feed. The message of a nested or a flat error object
  // follows the status.
  const std::vector<Row> rows = {
      {"401 with an error body",
       reply(
           401, kOpenAIJson,
           R"({"error":{"message":"Incorrect API key provided: sk-ab***cd.","type":"invalid_request_error","param":null,"code":"invalid_api_key"}})"),
       "OpenAI error: 401 Unauthorized: Incorrect API key provided: sk-ab***cd.\n"},
      {"429 with no body and no reason phrase", raw("HTTP/1.1 429 ", ""),
       "OpenAI error: 429 Too Many Requests\n"},
      {"500 with HTML",
       reply(500, {{"Content-Type", "text/html"}},
             "<html>\r\n<body><h1>500 Internal Server Error</h1></body>\r\n</html>\r\n"),
       "OpenAI error: 500 Internal Server Error: <html>\\r\n<body><h1>500 Internal Server "
       "Error</h1></body>\\r\n</html>\n"},
      {"a flat error (older servers)",
       reply(400, kOpenAIJson, R"({"object":"error","message":"bad","code":400})"),
       "OpenAI error: 400 Bad Request: bad\n"},
      {"the server's own reason phrase",
       raw("HTTP/1.1 503 Warming Up", "{\"error\":{\"message\":\"wait\"}}"),
       "OpenAI error: 503 Warming Up: wait\n"},
  };
  for (const Row& row : rows) {
    // The status is refused before any body is read, so both modes must print the same message.
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (stream ? ", streamed" : ", whole"));
      ScriptedServer server;
      server.expect(row.answer);
      OpenAICast c;
      c.settings(server);
      const RunResult r = c.cast(stream);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, announce());
      EXPECT_EQ(r.err, row.err);
    }
  }
}

TEST(OpenAIEndToEnd, WholeAnswersThatCannotBeUsed) {
  struct Row {
    const char* what;
    std::string body;
    std::string err;  // "URL" stands for the endpoint
  };
  // Whole mode only. These errors are matched as prefixes, which lets the not-JSON row leave out
  // the parser's detail.
  const std::vector<Row> rows = {
      {"no choices", R"({"choices":[]})",
       "OpenAI error: the answer holds no choices (status 200 OK, url URL)\n"},
      {"not a chat completion", R"({"object":"list"})",
       "OpenAI error: the answer is not a chat completion: the member \"choices\" is missing "
       "(status 200 OK, url URL)\n"},
      {"not JSON", "<html></html>",
       "OpenAI error: the answer is not a chat completion: not valid JSON"},
      {"a refusal", R"({"choices":[{"message":{"content":null,"refusal":"No."}}]})",
       "OpenAI refusal: No.\n"},
      {"an error report with 200", R"({"error":{"message":"overloaded"}})",
       "OpenAI error: overloaded\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedServer server;
    server.expect(reply(200, kOpenAIJson, row.body));
    OpenAICast c;
    c.settings(server);
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, announce());
    std::string err = row.err;
    // Only the first "URL" is replaced (3 is its length), with the endpoint the cast posted to.
    if (auto at = err.find("URL"); at != std::string::npos)
      err.replace(at, 3, server.url() + "/v1/chat/completions");
    EXPECT_TRUE(r.err.starts_with(err)) << r.err;
  }
}

// An answer that is only a tool call (the content null or absent) holds no text: whole or
// streamed, it fails the same way, naming where it came from, instead of printing nothing.
TEST(OpenAIEndToEnd, AnAnswerWithoutTextFailsInBothModes) {
  const std::string tool_call =
      R"({"index":0,"id":"call_1","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Oslo\"}"}})";
  const std::string whole_body =
      R"({"object":"chat.completion","choices":[{"index":0,"message":{"role":"assistant","content":null,"tool_calls":[)" +
      tool_call + R"(]},"finish_reason":"tool_calls"}]})";
  const std::string tool_chunk =
      R"(data: {"choices":[{"index":0,"delta":{"role":"assistant","content":null,"tool_calls":[)" +
      tool_call + "]}}]}\n\n";
  const std::string tool_finish =
      R"(data: {"choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})"
      "\n\n";
  // Every streamed row without text expects this message, which lacks the status and URL that the
  // whole answer's message carries.
  const std::string streamed =
      "OpenAI error: the answer holds no text: choices[0].delta.content is null or missing in "
      "every chunk\n";
  struct Row {
    const char* what;
    bool stream;
    Script answer;
    int status;
    std::string out, err;  // "URL" stands for the endpoint
  };
  // Text in any chunk, even before a tool call, makes the answer succeed. Only answers with no
  // text at all fail.
  const std::vector<Row> rows = {
      {"whole: a tool call", false, reply(200, kOpenAIJson, whole_body), 3, "",
       "OpenAI error: the answer holds no text: choices[0].message.content is null or missing "
       "(status 200 OK, url URL)\n"},
      {"streamed: a tool call, then [DONE]", true,
       chunked(200, kOpenAIEvents, {tool_chunk, tool_finish, kOpenAIDone}), 3, "", streamed},
      {"streamed: a tool call and a finish_reason, no [DONE]", true,
       chunked(200, kOpenAIEvents, {tool_chunk, tool_finish}), 3, "", streamed},
      {"streamed: only a role and a finish_reason", true,
       chunked(200, kOpenAIEvents,
               {R"(data: {"choices":[{"index":0,"delta":{"role":"assistant"}}]})"
                "\n\n",
                kOpenAIFinish, kOpenAIDone}),
       3, "", streamed},
      // Empty text is text, as in a whole answer: nothing to print, and no failure.
      {"streamed: empty text", true, openai_stream({""}), 0, "", ""},
      {"streamed: text before a tool call", true,
       chunked(200, kOpenAIEvents,
               {openai_delta("Let me look."), tool_chunk, tool_finish, kOpenAIDone}),
       0, "Let me look.", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedServer server;
    server.expect(row.answer);
    OpenAICast c;
    c.settings(server);
    const RunResult r = c.cast(row.stream);
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.out, announce() + row.out);
    std::string err = row.err;
    if (auto at = err.find("URL"); at != std::string::npos)
      err.replace(at, 3, server.url() + "/v1/chat/completions");
    // An exact comparison here, unlike the prefix match in the test above.
    EXPECT_EQ(r.err, err);
  }
}

TEST(OpenAIEndToEnd, StreamsThatDoNotStart) {
  ScriptedServer server;
  // A JSON reply to a streamed request is refused by its Content-Type before the body is read.
  server.expect(openai_reply("ok"));  // JSON where an event stream was asked for
  OpenAICast c;
  c.settings(server);
  const RunResult r = c.cast(true);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, announce());
  EXPECT_EQ(r.err,
            "OpenAI error: the answer is not an event stream: Content-Type "
            "\"application/json\" (status 200 OK, url " +
                server.url() + "/v1/chat/completions)\n");
}

TEST(OpenAIEndToEnd, NothingIsSentWhenTheSettingsCannotBeUsed) {
  struct Row {
    const char* what;
    std::string api_url;
    std::optional<std::string> key;  // the inside of a TOML string
    std::string err;
  };
  ScriptedServer server;
  const std::string port = std::to_string(server.port());
  const std::vector<Row> rows = {
      {"a key with a line break", server.url() + "/v1", "sk-a\\nX-Evil: 1",
       "OpenAI error: the API key cannot be sent: it holds a line break or another control "
       "character\n"},
      {"a key with an escape sequence", server.url() + "/v1", "sk-a\\u001b[2J",
       "OpenAI error: the API key cannot be sent: it holds a line break or another control "
       "character\n"},
      {"a base URL without a scheme", "127.0.0.1:" + port + "/v1", std::nullopt,
       "OpenAI error: the base URL \"127.0.0.1:" + port + "/v1\" cannot be used: "},
      {"a base URL of another scheme", "ftp://127.0.0.1:" + port + "/v1", std::nullopt,
       "OpenAI error: the base URL \"ftp://127.0.0.1:" + port + "/v1\" cannot be used: "},
  };
  for (const Row& row : rows) {
    for (bool stream : {false, true}) {
      for (bool dry : {false, true}) {
        SCOPED_TRACE(std::string(row.what) + (stream ? ", streamed" : ", whole") +
                     (dry ? ", dry run" : ""));
        OpenAICast c;
        // Rows without a key write no api_key line at all.
        c.settings(row.api_url, row.key);
        const RunResult r =
            c.cast(stream, "t", "openai/" + kOpenAIModel,
                   dry ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, announce());  // a dry run fails where the cast would
        EXPECT_TRUE(r.err.starts_with(row.err)) << r.err;
      }
    }
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(OpenAIEndToEnd, AServerThatIsNotThereIsNamed) {
  // The scope destroys the server before the runs, so its port is left with nothing listening.
  std::uint16_t port = 0;
  {
    ScriptedServer gone;
    port = gone.port();
  }
  for (bool stream : {false, true}) {
    OpenAICast c;
    c.settings("http://127.0.0.1:" + std::to_string(port) + "/v1");
    const RunResult r = c.cast(stream);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, announce());
    // The message names the full endpoint, with "/chat/completions" joined to the base URL's
    // "/v1".
    EXPECT_TRUE(
        r.err.starts_with("OpenAI error: error sending request for url (http://"
                          "127.0.0.1:" +
                          std::to_string(port) + "/v1/chat/completions): "))
        << r.err;
  }
}

}  // namespace
}  // namespace test
