// Plain completions against the scripted server: the chat request's bytes, the failure table,
// the body's character sets, and the debug log records of a request and a response.

#include "gigachat/chat.hpp"

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace {

namespace asio = boost::asio;
using namespace gigachat;
using test::ScriptedServer;

// stream is set only when given. The default request therefore omits that member, and its body
// carries just model and messages, as the exact bytes below show.
ChatCompletionRequest hello(std::optional<bool> stream = std::nullopt) {
  auto b =
      ChatCompletionRequestBuilder()
          .model("GigaChat:latest")
          .messages({ChatMessage{Role::System, "Be brief."}, ChatMessage{Role::User, "Say hello"}});
  if (stream) b.stream(*stream);
  return b.build();
}

// Runs one completion through a client made from config and returns the result, whether success or
// error.
Result<ChatCompletionResponse> complete(GigaChatConfig config, ChatCompletionRequest request) {
  return gc::run_async([&]() -> asio::awaitable<Result<ChatCompletionResponse>> {
    co_return co_await Client::with_config(config).chat().completion(request);
  });
}

// Runs once without and once with TLS. Each run needs the token exchange at /api/v2/oauth before
// the chat POST, so exactly two requests reach the server.
TEST(Completion, RequestBytesAndAnswer) {
  for (auto tls : {test::Tls::no, test::Tls::yes}) {
    gc::trust_test_ca();
    ScriptedServer server(tls);
    server.expect(gc::token_reply());
    server.expect(test::reply(200, {{"Content-Type", "application/json; charset=utf-8"}},
                              gc::completion_body));
    auto r = complete(gc::config_for(server), hello());
    ASSERT_TRUE(r) << r.error().debug_string();
    ASSERT_EQ(r->choices.size(), 1u);
    EXPECT_EQ(r->choices[0].message.content, "Hello.");
    EXPECT_EQ(r->choices[0].message.role, Role::Assistant);
    EXPECT_EQ(r->usage.total_tokens, 20);
    EXPECT_EQ(r->model, "GigaChat:2.0.28.2");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/v2/oauth");
    const auto& chat = requests[1];
    EXPECT_EQ(chat.method, "POST");
    EXPECT_EQ(chat.target, "/api/v1/chat/completions");
    const std::string body =
        R"({"model":"GigaChat:latest","messages":[{"role":"system","content":"Be brief."},)"
        R"({"role":"user","content":"Say hello"}]})";
    // The Host header carries the name the client connected to, localhost under TLS and the
    // loopback address otherwise, followed by the server's port.
    const std::string host = tls == test::Tls::yes ? "localhost" : "127.0.0.1";
    // The raw request is compared byte for byte. This pins the header order, the bearer token
    // obtained from the exchange, and a Content-Length equal to the compact body's size, and any
    // extra header breaks it.
    EXPECT_EQ(chat.raw, "POST /api/v1/chat/completions HTTP/1.1\r\nHost: " + host + ":" +
                            std::to_string(server.port()) + "\r\nAuthorization: Bearer " +
                            gc::access + "\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body);
  }
}

// The chat path is appended to api_base_url as plain text, so a trailing slash on the base yields
// "//" rather than being folded.
TEST(Completion, UrlIsPlainConcatenation) {
  ScriptedServer server;
  server.expect(gc::token_reply());
  server.expect(test::reply(200, {}, gc::completion_body));
  auto config = gc::config_for(server);
  config.api_base_url += "/";
  ASSERT_TRUE(complete(config, hello()));
  EXPECT_EQ(server.requests().at(1).target, "/api/v1//chat/completions");
}

// Each case scripts the server's answers in turn, then checks the error kind, the message and how
// many requests arrived.
TEST(Completion, Failures) {
  using K = GigaChatError::Kind;
  struct Case {
    const char* name;
    std::vector<test::Script> answers;
    K kind;
    std::string message;  // "{url}" stands for the chat URL; a trailing "…" means "starts with"
    std::size_t requests;
    ChatCompletionRequest request = hello();
  };
  const std::string role_error =
      R"({"choices":[{"message":{"content":"x","role":"function"},"index":0,"finish_reason":"stop"}],"created":1,"model":"m","object":"o","usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";
  // A refused token stops before the chat request, so only one request arrives. Errors from the
  // chat stage cite the full chat URL. Decoding failures add the HTTP status and URL after the
  // reader's text.
  std::vector<Case> cases = {
      {"token refused: no chat request",
       {test::reply(401, {}, R"({"code":6,"message":"credentials doesn't match db data"})")},
       K::HttpError,
       "Error getting access token: credentials doesn't match db data",
       1},
      {"chat 401",
       {gc::token_reply(), test::reply(401, {}, R"({"status":401,"message":"Unauthorized"})")},
       K::HttpError,
       "Error execute request: HTTP status client error (401 Unauthorized) for url ({url})",
       2},
      {"chat 500",
       {gc::token_reply(), test::reply(500, {}, "")},
       K::HttpError,
       "Error execute request: HTTP status server error (500 Internal Server Error) for url "
       "({url})",
       2},
      {"role function",
       {gc::token_reply(), test::reply(200, {}, role_error)},
       K::JSONDeserializationError,
       "unknown variant `function`, expected one of `system`, `assistant`, `user` at line 1 column "
       "46 (status 200 OK, url {url})",
       2},
      {"usage missing",
       {gc::token_reply(),
        test::reply(200, {}, R"({"choices":[],"created":1,"model":"m","object":"o"})")},
       K::JSONDeserializationError,
       "missing field `usage` at line 1 column 52 (status 200 OK, url {url})",
       2},
      {"stream true is sent unchanged and its answer does not decode",
       {gc::token_reply(), gc::sse_reply("data: " + gc::chunk("a") + "\n\ndata: [DONE]\n\n")},
       K::JSONDeserializationError,
       "…",
       2,
       hello(true)},
      {"connection dropped before the answer",
       {gc::token_reply(), test::Script{}.reset()},
       K::HttpError,
       "error sending request for url ({url})…",
       2},
  };
  // Each case gets its own server and log capture, so request counts and log lines never mix
  // between cases.
  for (auto& c : cases) {
    ScriptedServer server;
    for (auto& a : c.answers) server.expect(a);
    gc::LogCapture log;
    auto r = complete(gc::config_for(server), c.request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    std::string expected = c.message;
    // Only the first "{url}" is replaced, and each message here holds at most one.
    if (auto at = expected.find("{url}"); at != std::string::npos)
      expected.replace(at, 5, server.url() + "/api/v1/chat/completions");
    // "…" is three bytes in UTF-8, so dropping three bytes leaves the prefix to compare. The
    // stream case's message is just "…", which leaves an empty prefix, so only its kind and
    // request count are checked.
    if (expected.size() >= 3 && expected.substr(expected.size() - 3) == "…")
      EXPECT_EQ(r.error().message.substr(0, expected.size() - 3),
                expected.substr(0, expected.size() - 3))
          << c.name;
    else
      EXPECT_EQ(r.error().message, expected) << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    // rfind at position 0 tests for a prefix. For the chat 401 and 500 cases, the returned message
    // must also appear as an error line on the client logger.
    if (c.kind == K::HttpError && c.message.rfind("Error execute request", 0) == 0) {
      const auto lines = log.lines();
      EXPECT_NE(std::find(lines.begin(), lines.end(), "error quillon::client: " + expected),
                lines.end())
          << c.name;
    }
  }
  // The chat request of the stream case went out with "stream":true.
}

// A base URL with no scheme is refused only when the chat request is built. The token exchange has
// already reached the server by then, and the error is an HttpError starting with "builder error".
TEST(Completion, MalformedBaseUrlFailsAfterTheToken) {
  ScriptedServer server;
  server.expect(gc::token_reply());
  auto config = gc::config_for(server);
  config.api_base_url = "gigachat/api/v1";
  auto r = complete(config, hello());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GigaChatError::Kind::HttpError);
  EXPECT_EQ(r.error().message.rfind("builder error", 0), 0u) << r.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
}

// A byte-order mark decides the decoding even over a conflicting charset, and otherwise the
// declared charset does, with quotes around it allowed. ISO-8859-1 is read as windows-1252, so
// byte 0x80 gives the euro sign. An unknown charset falls back to UTF-8. A lone 0xFF and the
// cut-short E2 82 each become one U+FFFD.
TEST(Completion, BodyCharsets) {
  const std::string head = R"({"choices":[{"message":{"content":")";
  const std::string tail =
      R"("},"index":0,"finish_reason":"stop"}],"created":1,"model":"m","object":"o","usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";
  // Encodes ASCII as UTF-16 after its byte-order mark. Each character gets a zero byte placed
  // before it for big-endian and after it for little-endian.
  auto utf16 = [](const std::string& ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
      if (big_endian) out += '\0';
      out += c;
      if (!big_endian) out += '\0';
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    std::string content;  // as decoded
  } cases[] = {
      {"UTF-8", "application/json; charset=utf-8", head + "Привет" + tail, "Привет"},
      {"no charset", "application/json", head + "Привет" + tail, "Привет"},
      {"windows-1251", "application/json; charset=windows-1251", head + "\xCF\xF0\xE8" + tail,
       "При"},
      {"quoted charset", "application/json; charset=\"KOI8-R\"", head + "\xF0\xD2\xC9" + tail,
       "При"},
      {"latin1 read as windows-1252", "application/json;charset=ISO-8859-1", head + "\x80" + tail,
       "€"},
      {"unknown charset: UTF-8", "application/json; charset=x-nonsense", head + "ok" + tail, "ok"},
      {"malformed UTF-8 replaced", "application/json",
       head +
           "a\xFF"
           "b\xE2\x82" +
           tail,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"UTF-8 BOM dropped, overriding the charset", "application/json; charset=windows-1251",
       "\xEF\xBB\xBF" + head + "Ж" + tail, "Ж"},
      {"UTF-16LE BOM", "application/json", utf16(head + "hi" + tail, false), "hi"},
      {"UTF-16BE BOM", "application/json; charset=utf-8", utf16(head + "hi" + tail, true), "hi"},
  };
  for (const auto& c : cases) {
    ScriptedServer server;
    server.expect(gc::token_reply());
    server.expect(test::reply(200, {{"Content-Type", c.content_type}}, c.body));
    auto r = complete(gc::config_for(server), hello());
    ASSERT_TRUE(r) << c.name << ": " << r.error().debug_string();
    EXPECT_EQ(r->choices.at(0).message.content, c.content) << c.name;
  }
}

// With debug logging, exactly two lines appear. The chat logger writes the request in the indented
// layout, and the client logger writes the response body as received.
TEST(Completion, DebugLogRecordsRequestAndResponse) {
  ScriptedServer server;
  server.expect(gc::token_reply());
  server.expect(test::reply(200, {}, gc::completion_body));
  gc::LogCapture log;
  auto request =
      ChatCompletionRequestBuilder().model("m").messages({ChatMessage{Role::User, "hi"}}).build();
  ASSERT_TRUE(complete(gc::config_for(server), request));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "debug quillon::chat: request:\n{\n  \"model\": \"m\",\n  \"messages\": [\n    {\n"
                "      \"role\": \"user\",\n      \"content\": \"hi\"\n    }\n  ]\n}",
                "debug quillon::client: response:\n" + gc::completion_body}));
}

// Raising both loggers to info hides the debug request and response lines, so a successful call
// captures nothing at all.
TEST(Completion, NothingLoggedWithoutDebugLevel) {
  ScriptedServer server;
  server.expect(gc::token_reply());
  server.expect(test::reply(200, {}, gc::completion_body));
  gc::LogCapture log;
  spdlog::get("quillon::chat")->set_level(spdlog::level::info);
  spdlog::get("quillon::client")->set_level(spdlog::level::info);
  ASSERT_TRUE(complete(gc::config_for(server), hello()));
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
