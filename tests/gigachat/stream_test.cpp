// Streamed completions: what the pump delivers for each shape of event stream, the failures
// before and after the stream is made, its log records, and dropping the stream mid-way.

#include "gigachat/chat.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <gtest/gtest.h>

#include "helpers.hpp"

namespace {

namespace asio = boost::asio;
using namespace gigachat;
using namespace std::chrono_literals;
using test::ScriptedServer;

ChatCompletionRequest ask(std::optional<bool> stream = true) {
  auto b = ChatCompletionRequestBuilder()
               .model("GigaChat:latest")
               .messages({ChatMessage{Role::User, "count"}});
  if (stream) b.stream(*stream);
  return b.build();
}

/// What a stream gave: each chunk's contents joined, or the error's debug rendering.
struct Taken {
  std::optional<GigaChatError> failed;  // completion_stream itself failed
  std::vector<std::string> items;       // "text" or "!StreamError(...)"
};

asio::awaitable<Taken> take_all(GigaChatConfig config, ChatCompletionRequest request) {
  Taken taken;
  auto stream = co_await Client::with_config(config).chat().completion_stream(request);
  if (!stream) {
    taken.failed = stream.error();
    co_return taken;
  }
  while (auto item = co_await stream->next()) {
    if (!*item) {
      taken.items.push_back("!" + item->error().debug_string());
      continue;
    }
    std::string text;
    for (const auto& c : (*item)->choices) text += c.delta.content;
    taken.items.push_back(text);
  }
  // The end repeats.
  if (co_await stream->next()) taken.items.push_back("!item after the end");
  co_return taken;
}

Taken run(GigaChatConfig config, ChatCompletionRequest request = ask()) {
  return gc::run_pool([&] { return take_all(config, request); });
}

std::string data(const std::string& payload) { return "data: " + payload + "\n\n"; }

/// A stream of `n` chunks whose texts are "0,", "1,", ... then the end marker; `texts` gets them.
std::string numbered_stream(int n, std::vector<std::string>& texts) {
  std::string body;
  for (int i = 0; i < n; ++i) {
    body += data(gc::chunk(std::to_string(i) + ","));
    texts.push_back(std::to_string(i) + ",");
  }
  return body + data("[DONE]");
}

TEST(Stream, TwoChunksThenDone) {
  for (auto tls : {test::Tls::no, test::Tls::yes}) {
    gc::trust_test_ca();
    ScriptedServer server(tls);
    server.expect(gc::token_reply());
    server.expect(test::chunked(200, {{"Content-Type", "text/event-stream; charset=utf-8"}},
                                {data(gc::chunk("one ")), data(gc::chunk("two")), data("[DONE]")},
                                5ms));
    gc::LogCapture log;
    auto taken = run(gc::config_for(server));
    ASSERT_FALSE(taken.failed) << taken.failed->debug_string();
    EXPECT_EQ(taken.items, (std::vector<std::string>{"one ", "two"}));
    const auto lines = log.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(),
                             [](const auto& l) { return l.rfind("error", 0) == 0; }));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& chat = requests[1];
    EXPECT_EQ(chat.target, "/api/v1/chat/completions");
    std::vector<std::string> names;
    for (const auto& h : chat.headers) names.push_back(h.first);
    EXPECT_EQ(names, (std::vector<std::string>{"Host", "Authorization", "Content-Type", "Accept",
                                               "Content-Length"}));
    EXPECT_EQ(chat.headers[1].second, std::string("Bearer ") + gc::access);
    EXPECT_EQ(chat.headers[3].second, "text/event-stream");
    EXPECT_EQ(
        chat.body,
        R"({"model":"GigaChat:latest","messages":[{"role":"user","content":"count"}],"stream":true})");
  }
}

TEST(Stream, EventShapes) {
  const std::string a = gc::chunk("a"), b = gc::chunk("b");
  struct Case {
    const char* name;
    test::Script answer;
    std::vector<std::string> items;
    std::vector<std::string> errors_logged;
  } cases[] = {
      {"[DONE] with a blank is not the marker",
       gc::sse_reply(data(a) + data("[DONE] ") + data(b) + data("[DONE]")),
       {"a", "!StreamError(\"expected value at line 1 column 2\")", "b"},
       {}},
      {"undecodable chunk in the middle",
       gc::sse_reply(
           data(a) +
           data(
               R"({"choices":[{"delta":{"role":"assistant"},"index":0}],"created":1,"model":"m","object":"o"})") +
           data(b) + data("[DONE]")),
       {"a", "!StreamError(\"missing field `content` at line 1 column 42\")", "b"},
       {}},
      {"comments, event, id and retry lines change nothing",
       gc::sse_reply(": hello\n\nevent: x\nid: 7\nretry: 10\n" + data(a) + ":ping\r\ndata: " + b +
                     "\r\n\r\n" + data("[DONE]")),
       {"a", "b"},
       {}},
      {"close without [DONE]",
       gc::sse_reply(data(a) + data(b)),
       {"a", "b", "!StreamError(\"Stream ended\")"},
       {"error quillon::client: Error getting event: Stream ended"}},
      {"nothing after [DONE] is read",
       gc::sse_reply(data(a) + data("[DONE]") + data(b)),
       {"a"},
       {}},
      {"401 from the chat endpoint",
       test::reply(401, {}, "{}"),
       {"!StreamError(\"Invalid status code: 401 Unauthorized for url (http://..."},
       {"error quillon::client: Error getting event: Invalid status code: 401 Unauthorized for "
        "url (http://..."}},
      {"wrong content type",
       test::reply(200, {{"Content-Type", "application/json"}}, gc::completion_body),
       {"!StreamError(\"Invalid header value: \\\"application/json\\\"\")"},
       {"error quillon::client: Error getting event: Invalid header value: \"application/json\""}},
      {"connection reset mid-stream",
       test::Script{}
           .send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
                 "chunked\r\n\r\n")
           .send([&] {
             char size[16];
             std::snprintf(size, sizeof size, "%zx\r\n", data(a).size());
             return size + data(a) + "\r\n";
           }())
           .pause(20ms)
           .reset(),
       {"a", "!StreamError(...)"},
       {"error quillon::client: Error getting event: ..."}},
  };
  for (auto& c : cases) {
    ScriptedServer server;
    server.expect(gc::token_reply());
    server.expect(c.answer);
    gc::LogCapture log;
    auto taken = run(gc::config_for(server));
    ASSERT_FALSE(taken.failed) << c.name;
    ASSERT_EQ(taken.items.size(), c.items.size())
        << c.name << ": " << ::testing::PrintToString(taken.items);
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const auto& want = c.items[i];
      if (auto dots = want.find("..."); dots != std::string::npos)
        EXPECT_EQ(taken.items[i].substr(0, dots), want.substr(0, dots)) << c.name;
      else
        EXPECT_EQ(taken.items[i], want) << c.name;
    }
    std::vector<std::string> errors;
    for (const auto& l : log.lines())
      if (l.rfind("error", 0) == 0) errors.push_back(l);
    ASSERT_EQ(errors.size(), c.errors_logged.size())
        << c.name << ": " << ::testing::PrintToString(errors);
    for (std::size_t i = 0; i < errors.size(); ++i) {
      const auto& want = c.errors_logged[i];
      const auto dots = want.find("...");
      EXPECT_EQ(errors[i].substr(0, dots), want.substr(0, dots)) << c.name;
    }
    EXPECT_EQ(server.requests().size(), 2u) << c.name;
  }
}

TEST(Stream, ServiceSamples) {
  for (const auto& sample : gc::vectors()["chat_completion_stream"]) {
    ScriptedServer server;
    server.expect(gc::token_reply());
    server.expect(gc::sse_reply(sample["body"].get<std::string>()));
    auto taken = run(gc::config_for(server));
    ASSERT_FALSE(taken.failed);
    std::string text;
    for (const auto& item : taken.items)
      if (item.rfind("!", 0) != 0) text += item;
    EXPECT_EQ(text, sample["expected_content"].get<std::string>()) << sample["name"];
    // A body whose "data: [DONE]" line is never followed by a blank line does not dispatch the
    // marker: the stream then ends as a cut one.
    const bool cut =
        sample["body"].get<std::string>().find("data: [DONE]\n\n") == std::string::npos;
    EXPECT_EQ(taken.items.back() == "!StreamError(\"Stream ended\")", cut) << sample["name"];
  }
}

TEST(Stream, RefusedBeforeTheStreamIsMade) {
  using K = GigaChatError::Kind;
  struct Case {
    const char* name;
    ChatCompletionRequest request;
    std::vector<test::Script> answers;
    std::string base_url;  // empty: the server's
    K kind;
    std::string message;  // prefix
    std::size_t requests;
  } cases[] = {
      {"stream absent",
       ask(std::nullopt),
       {},
       "",
       K::InvalidArgument,
       "When stream is false, use Chat::completion",
       0},
      {"stream false",
       ask(false),
       {},
       "",
       K::InvalidArgument,
       "When stream is false, use Chat::completion",
       0},
      {"token refused",
       ask(),
       {test::reply(401, {}, R"({"code":6,"message":"bad key"})")},
       "",
       K::HttpError,
       "Error getting access token: bad key",
       1},
      {"malformed base URL",
       ask(),
       {gc::token_reply()},
       "no-scheme/api",
       K::HttpError,
       "builder error",
       1},
      {"token that is no header value",
       ask(),
       {gc::token_reply("tok\r\nX: y")},
       "",
       K::HttpError,
       "builder error",
       1},
  };
  for (auto& c : cases) {
    ScriptedServer server;
    for (auto& a : c.answers) server.expect(a);
    auto config = gc::config_for(server);
    if (!c.base_url.empty()) config.api_base_url = c.base_url;
    gc::LogCapture log;
    auto taken = run(config, c.request);
    ASSERT_TRUE(taken.failed) << c.name;
    EXPECT_EQ(taken.failed->kind, c.kind) << c.name;
    EXPECT_EQ(taken.failed->message.substr(0, c.message.size()), c.message) << c.name;
    EXPECT_EQ(server.connections(), c.requests) << c.name;
    // The request is in the debug log even when it is refused.
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.front().rfind("debug quillon::chat: request:\n{\n  \"model\"", 0), 0u)
        << c.name;
  }
}

// The consumer takes one item and drops the stream while the service still holds the
// connection open: the pump must notice, log, and end, so the pool can be joined.
TEST(Stream, DroppedWhileWaitingOnTheNetwork) {
  ScriptedServer server;
  server.expect(gc::token_reply());
  server.expect(test::Script{}
                    .send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n" +
                          data(gc::chunk("first")))
                    .hang());
  gc::LogCapture log;
  auto first = gc::run_pool([&]() -> asio::awaitable<std::string> {
    auto stream =
        co_await Client::with_config(gc::config_for(server)).chat().completion_stream(ask());
    auto item = co_await stream->next();
    co_return item&&* item ? (**item).choices.at(0).delta.content : "?";
  });  // joins the pool: returns only once the pump has ended
  EXPECT_EQ(first, "first");
  EXPECT_TRUE(log.wait_for("error quillon::client: Error sending event: channel closed"));
}

// Dropped while the service keeps sending: the pump stops at its next delivery.
TEST(Stream, DroppedWhileChunksArrive) {
  ScriptedServer server;
  server.expect(gc::token_reply());
  std::vector<std::string> pieces;
  for (int i = 0; i < 50; ++i) pieces.push_back(data(gc::chunk(std::to_string(i))));
  pieces.push_back(data("[DONE]"));
  server.expect(test::chunked(200, {{"Content-Type", "text/event-stream"}}, pieces, 2ms));
  gc::LogCapture log;
  auto taken = gc::run_pool([&]() -> asio::awaitable<int> {
    auto stream =
        co_await Client::with_config(gc::config_for(server)).chat().completion_stream(ask());
    int n = 0;
    for (; n < 3; ++n) co_await stream->next();
    co_return n;
  });
  EXPECT_EQ(taken, 3);
  EXPECT_TRUE(log.wait_for("error quillon::client: Error sending event: channel closed"));
}

// Items wait in the channel for a consumer that is slower than the service, in order.
TEST(Stream, SlowConsumerGetsEveryItemInOrder) {
  ScriptedServer server;
  server.expect(gc::token_reply());
  std::vector<std::string> want;
  server.expect(gc::sse_reply(numbered_stream(300, want)));
  auto taken = gc::run_pool([&]() -> asio::awaitable<std::vector<std::string>> {
    auto stream =
        co_await Client::with_config(gc::config_for(server)).chat().completion_stream(ask());
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    co_await timer.async_wait(asio::use_awaitable);  // let everything pile up
    std::vector<std::string> got;
    while (auto item = co_await stream->next()) got.push_back((**item).choices.at(0).delta.content);
    co_return got;
  });
  EXPECT_EQ(taken, want);
}

// next_batch() hands out the items at hand all at once, waiting only when there are none; mixed
// with next(), every item comes once, in order, and after the end neither gives more.
TEST(Stream, ItemsAtHandComeAsOneBatch) {
  ScriptedServer server;
  server.expect(gc::token_reply());
  std::vector<std::string> want;
  server.expect(gc::sse_reply(numbered_stream(300, want)));
  struct Got {
    std::vector<std::string> items;
    int batches = 0;
    bool more_after_end = false;
  };
  auto got = gc::run_pool([&]() -> asio::awaitable<Got> {
    auto stream =
        co_await Client::with_config(gc::config_for(server)).chat().completion_stream(ask());
    asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
    co_await timer.async_wait(asio::use_awaitable);  // let everything arrive
    Got g;
    auto first = co_await stream->next();  // one by one, then the rest of its batch at once
    if (first) g.items.push_back((**first).choices.at(0).delta.content);
    std::vector<Result<ChatCompletionStreamResponse>> items{GigaChatError::stream("stale")};
    while (co_await stream->next_batch(items)) {
      ++g.batches;
      for (const auto& item : items) g.items.push_back(item->choices.at(0).delta.content);
    }
    const bool cleared = items.empty();
    const bool batch_after_end = co_await stream->next_batch(items);
    auto next_after_end = co_await stream->next();
    g.more_after_end = !cleared || batch_after_end || next_after_end.has_value();
    co_return g;
  });
  EXPECT_EQ(got.items, want);
  EXPECT_GE(got.batches, 1);
  EXPECT_LT(got.batches, 100);  // a network read's worth at a time
  EXPECT_FALSE(got.more_after_end);
}

}  // namespace
