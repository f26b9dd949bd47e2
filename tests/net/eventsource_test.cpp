// The event source against the scripted server: the request it sends, the status and
// Content-Type checks, the products in order, and the errors that end it.

#include <gtest/gtest.h>

#include "fetch.hpp"
#include "net/sse.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;
using Kind = net::sse::Product::Kind;
using test::ScriptedServer;

// What next() yielded, one line per product: "open", "message <type> <data>", "error <text>",
// "end"; it stops after the first end (or `limit` products).
boost::asio::awaitable<std::vector<std::string>> next_products(net::sse::EventSource& source,
                                                               std::size_t limit = 100) {
  // Every product is turned into one line of text. An end product returns at once, so the same
  // source can be drained again later.
  std::vector<std::string> seen;
  while (seen.size() < limit) {
    auto product = co_await source.next();
    switch (product.kind) {
      case Kind::open:
        seen.push_back("open");
        break;
      case Kind::message:
        seen.push_back("message " + product.event.type + " " + product.event.data);
        break;
      case Kind::error:
        seen.push_back("error " + product.error);
        break;
      case Kind::end:
        seen.push_back("end");
        co_return seen;
    }
  }
  co_return seen;
}

/// The same until the end, on an io_context of its own (the source must not hold a connection
/// afterwards: it would outlive its io_context).
std::vector<std::string> drain(net::sse::EventSource& source) {
  return test::run_async([&] { return next_products(source); });
}

// The source only holds the request. Its connection is opened by the first next(), which is what
// the zero-connection check relies on.
net::sse::EventSource source_for(const ScriptedServer& server) {
  return net::sse::EventSource(test::post(
      server.url() + "/api/v1/chat/completions",
      {{"Content-Type", "application/json"}, {"Authorization", "Bearer tok", net::Sensitive::yes}},
      "{\"stream\":true}"));
}

const std::vector<std::pair<std::string, std::string>> kEventStream = {
    {"Content-Type", "text/event-stream"}};

// The event "event: x / data: two" is split across two pieces with 2 ms between them and still
// arrives whole. "[DONE]" is handed over as an ordinary message, because this layer gives it no
// meaning. The close that follows reports "Stream ended" and then ends.
TEST(EventSource, RequestThenOpenMessagesAndStreamEnded) {
  ScriptedServer server;
  server.expect(test::chunked(200, kEventStream,
                              {"data: {\"a\":1}\r\n\r\n", ": keep-alive\n\nevent: x\nda",
                               "ta: two\n\n", "data: [DONE]\n\n"},
                              2ms));
  auto source = source_for(server);
  EXPECT_EQ(server.connections(), 0u) << "nothing is sent before the first poll";
  EXPECT_EQ(drain(source),
            (std::vector<std::string>{"open", "message message {\"a\":1}", "message x two",
                                      "message message [DONE]", "error Stream ended", "end"}));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The caller's headers keep their order, and the source appends the Accept header and
  // Content-Length. The length is 15, the byte count of {"stream":true}.
  EXPECT_EQ(requests[0].raw, "POST /api/v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" +
                                 std::to_string(server.port()) +
                                 "\r\nContent-Type: application/json\r\nAuthorization: Bearer "
                                 "tok\r\nAccept: text/event-stream\r\nContent-Length: 15\r\n\r\n"
                                 "{\"stream\":true}");
  // After the end, only end; no second request.
  EXPECT_EQ(drain(source), std::vector<std::string>{"end"});
  // After the end, next() opens no new connection.
  EXPECT_EQ(server.connections(), 1u);
}

// Any status other than 200 is refused before the body is read. This includes 204 and 302: the
// redirect is not followed.
TEST(EventSource, StatusMustBe200) {
  const std::pair<unsigned, const char*> cases[] = {
      {401, "error Invalid status code: 401 Unauthorized"},
      {500, "error Invalid status code: 500 Internal Server Error"},
      {204, "error Invalid status code: 204 No Content"},
      {302, "error Invalid status code: 302 Found"},
  };
  for (const auto& [status, text] : cases) {
    ScriptedServer server;
    server.expect(test::reply(status, kEventStream, "data: not read\n\n"));
    auto source = source_for(server);
    // The URL refused is named, as a refused request's error names it.
    EXPECT_EQ(
        drain(source),
        (std::vector<std::string>{
            std::string(text) + " for url (" + server.url() + "/api/v1/chat/completions)", "end"}));
  }
}

// The media type is compared without regard to case, surrounding blanks or parameters. A missing
// header is reported as an empty quoted value.
TEST(EventSource, ContentTypeMustBeTheEventStream) {
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {"text/event-stream; charset=utf-8", nullptr},
      {"TEXT/Event-Stream", nullptr},
      {" text/event-stream ;x=y", nullptr},
      {"text/html", "error Invalid header value: \"text/html\""},
      {"text/event-streams", "error Invalid header value: \"text/event-streams\""},
      {"application/json; charset=\"x\"",
       "error Invalid header value: \"application/json; charset=\\\"x\\\"\""},
      {std::nullopt, "error Invalid header value: \"\""},
  };
  for (const auto& [type, text] : cases) {
    ScriptedServer server;
    std::vector<std::pair<std::string, std::string>> headers;
    if (type) headers.emplace_back("Content-Type", *type);
    server.expect(test::reply(200, headers, "data: x\n\n"));
    auto source = source_for(server);
    auto seen = drain(source);
    if (text) {
      EXPECT_EQ(seen, (std::vector<std::string>{text, "end"})) << *type;
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{"open", "message message x", "error Stream ended",
                                                "end"}))
          << *type;
    }
  }
}

TEST(EventSource, TransportFailuresAreTheHttpErrorText) {
  {
    ScriptedServer server;
    test::Script script;
    // The first chunk, 9 bytes long, is exactly "data: a" and its blank line. The second chunk
    // announces 5 bytes but breaks off after "dat" before the reset, so only the first event is
    // delivered and the partial one is dropped.
    script
        .send(
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
            "Transfer-Encoding: chunked\r\n\r\n9\r\ndata: a\n\n\r\n5\r\ndat")
        .pause(20ms)
        .reset();
    server.expect(script);
    auto source = source_for(server);
    EXPECT_EQ(drain(source), (std::vector<std::string>{
                                 "open", "message message a",
                                 "error request or response body error for url (" + server.url() +
                                     "/api/v1/chat/completions): Connection reset by peer",
                                 "end"}));
  }
  {
    ScriptedServer server;  // no script: closed without an answer
    auto source = source_for(server);
    EXPECT_EQ(drain(source),
              (std::vector<std::string>{"error error sending request for url (" + server.url() +
                                            "/api/v1/chat/completions): connection closed before "
                                            "message completed",
                                        "end"}));
  }
  // A URL that does not parse fails as a builder error without any connection, and the text has no
  // "for url" part.
  net::sse::EventSource bad(test::post("no url"));
  EXPECT_EQ(drain(bad),
            (std::vector<std::string>{"error builder error: relative URL without a base", "end"}));
}

TEST(EventSource, InvalidUtf8AfterGoodEvents) {
  ScriptedServer server;
  // The bad byte sits at offset 16: 10 bytes for "data: ok" and its blank line, then 6 for "data:
  // ". The event after it is never delivered.
  server.expect(test::reply(200, kEventStream, "data: ok\n\ndata: \xC3\x28\n\ndata: never\n\n"));
  auto source = source_for(server);
  EXPECT_EQ(drain(source),
            (std::vector<std::string>{"open", "message message ok",
                                      "error invalid UTF-8 in the event stream at byte offset 16",
                                      "end"}));
}

TEST(EventSource, CloseEndsIt) {
  ScriptedServer server;
  test::Script script;
  // hang() keeps the connection open without sending more. Without close(), the next poll would
  // wait on it indefinitely.
  script.send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: 1\n\n").hang();
  server.expect(script);
  auto source = source_for(server);
  // Both phases run on one io_context, so close() acts on the connection that the first phase
  // opened.
  auto [before, after] = test::run_async(
      [&]()
          -> boost::asio::awaitable<std::pair<std::vector<std::string>, std::vector<std::string>>> {
        auto before = co_await next_products(source, 2);
        source.close();
        co_return std::pair{before, co_await next_products(source)};
      });
  EXPECT_EQ(before, (std::vector<std::string>{"open", "message message 1"}));
  EXPECT_EQ(after, std::vector<std::string>{"end"});
}

}  // namespace
