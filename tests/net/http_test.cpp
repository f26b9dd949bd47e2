// The HTTP client over plain TCP against the scripted server: the exact request bytes, statuses,
// body framings read whole and piece by piece, transport failures and refused requests.

#include "net/http.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include "fetch.hpp"
#include "support/server.hpp"

namespace {

using namespace std::chrono_literals;
using test::fetch;
using test::post;
using test::ScriptedServer;

std::string host_of(const ScriptedServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

TEST(Http, RequestBytesAreExactlyOurs) {
  ScriptedServer server;
  server.expect(test::reply(200, {}, "ok"));
  server.expect(test::reply(200, {}, "ok"));
  auto got = fetch(post(server.url() + "/api/generate?x=1#frag",
                        {{"RqUID", "u-1"},
                         {"content-type", "application/json"},
                         {"Authorization", "Bearer s3cret", net::Sensitive::yes}},
                        "{\"a\":1}"));
  ASSERT_FALSE(got.error) << got.error->to_string();
  // An empty POST still says Content-Length: 0.
  got = fetch(post(server.url()));
  ASSERT_FALSE(got.error) << got.error->to_string();

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, "POST /api/generate?x=1 HTTP/1.1\r\nHost: " + host_of(server) +
                                 "\r\nRqUID: u-1\r\ncontent-type: application/json\r\n"
                                 "Authorization: Bearer s3cret\r\nContent-Length: 7\r\n\r\n"
                                 "{\"a\":1}");
  EXPECT_EQ(requests[1].raw,
            "POST / HTTP/1.1\r\nHost: " + host_of(server) + "\r\nContent-Length: 0\r\n\r\n");
}

TEST(Http, StatusesAreSeenAndRedirectsNotFollowed) {
  struct Case {
    unsigned status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };
  const Case cases[] = {
      {200, {{"Content-Type", "application/json"}}, "{}"}, {201, {}, "made"}, {204, {}, ""},
      {302, {{"Location", "/elsewhere"}}, "moved"},  // a status like any other
      {404, {}, "{\"error\":\"model 'x' not found\"}"},    {500, {}, "boom"}, {503, {}, ""},
  };
  for (const auto& c : cases) {
    ScriptedServer server;
    server.expect(test::reply(c.status, c.headers, c.body));
    auto got = fetch(post(server.url() + "/p"));
    ASSERT_FALSE(got.error) << c.status << ": " << got.error->to_string();
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.reason, net::reason_phrase(c.status));
    EXPECT_EQ(got.body(), c.body) << c.status;
    EXPECT_EQ(server.connections(), 1u) << c.status;
  }
}

TEST(Http, BodyFramings) {
  struct Case {
    const char* name;
    std::string answer;  // everything the server sends before closing
    std::string body;
  };
  const Case cases[] = {
      {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "hello"},
      {"chunked with extensions and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3;name=value\r\nabc\r\n2;x;y=\"q\"\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n",
       "abcde"},
      {"HTTP/1.0 close-delimited", "HTTP/1.0 200 OK\r\n\r\nuntil the end", "until the end"},
      {"HTTP/1.1 close-delimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nline\nline\n",
       "line\nline\n"},
      {"empty chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
      {"interim answer skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
      {"identity encoding",
       "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\n"
       "Content-Length: 2\r\n\r\nok",
       "ok"},
  };
  for (const auto& c : cases) {
    // Sent whole, and one byte at a time with pauses: the same body.
    for (bool drip : {false, true}) {
      ScriptedServer server;
      test::Script script;
      if (drip) {
        for (char ch : c.answer) script.send(std::string(1, ch)).pause(1ms);
      } else {
        script.send(c.answer);
      }
      server.expect(script);
      auto got = fetch(post(server.url()));
      ASSERT_FALSE(got.error) << c.name << ": " << got.error->to_string();
      EXPECT_EQ(got.status, 200u) << c.name;
      EXPECT_EQ(got.body(), c.body) << c.name << (drip ? " (drip)" : "");
    }
  }
}

TEST(Http, ReadAllJoinsThePieces) {
  ScriptedServer server;
  server.expect(test::chunked(200, {}, {"one ", "two ", "three"}, 2ms));
  auto body = test::run_async([&]() -> boost::asio::awaitable<net::Result<std::string>> {
    auto response = co_await net::send(post(server.url()));  // default options
    if (!response) co_return response.error();
    co_return co_await response->read_all();
  });
  ASSERT_TRUE(body) << body.error().to_string();
  EXPECT_EQ(*body, "one two three");
}

TEST(Http, PiecesArriveBeforeTheBodyEnds) {
  ScriptedServer server;
  test::Script script;
  script.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nfirst\n\r\n").hang();
  server.expect(script);
  // The server never finishes the body: the first piece must come out all the same.
  auto got = fetch(post(server.url()), {}, 1);
  ASSERT_FALSE(got.error) << got.error->to_string();
  EXPECT_EQ(got.pieces, std::vector<std::string>{"first\n"});
}

TEST(Http, LargeBodyInPieces) {
  std::string big(1 << 20, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  ScriptedServer server;
  server.expect(test::reply(200, {}, big));
  auto got = fetch(post(server.url()));
  ASSERT_FALSE(got.error) << got.error->to_string();
  EXPECT_EQ(got.body(), big);
  EXPECT_GT(got.pieces.size(), 1u);
  for (const auto& piece : got.pieces) EXPECT_LE(piece.size(), 64u * 1024);
}

TEST(Http, ConnectionRefused) {
  std::uint16_t port;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::address_v4::loopback(), 0});
    port = acceptor.local_endpoint().port();
  }  // closed again: nobody listens there now
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/generate";
  auto got = fetch(post(url));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->kind, net::ErrorKind::request);
  EXPECT_EQ(got.error->to_string(),
            "error sending request for url (" + url + "): Connection refused");
}

TEST(Http, BodyCutShort) {
  struct Case {
    const char* name;
    test::Script script;
    const char* cause;
  };
  auto script = [](std::string bytes, bool reset) {
    test::Script s;
    s.send(std::move(bytes)).pause(20ms);
    if (reset) {
      s.reset();
    } else {
      s.close();
    }
    return s;
  };
  const std::string length_head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
  const std::string chunked_head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const Case cases[] = {
      {"content-length, closed", script(length_head + "0123456789", false),
       "connection closed before message completed"},
      {"chunked, closed", script(chunked_head + "a\r\n0123456789\r\n", false),
       "connection closed before message completed"},
      {"content-length, reset", script(length_head + "0123456789", true),
       "Connection reset by peer"},
      {"chunked, reset inside a chunk", script(chunked_head + "10\r\n01234", true),
       "Connection reset by peer"},
  };
  for (const auto& c : cases) {
    ScriptedServer server;
    server.expect(c.script);
    auto got = fetch(post(server.url() + "/x"));
    ASSERT_TRUE(got.error) << c.name;
    EXPECT_EQ(got.error->kind, net::ErrorKind::body) << c.name;
    EXPECT_EQ(got.error->to_string(),
              "request or response body error for url (" + server.url() + "/x): " + c.cause)
        << c.name;
    EXPECT_TRUE(std::string("0123456789").starts_with(got.body())) << c.name;
  }
}

TEST(Http, NoAnswer) {
  struct Case {
    const char* name;
    test::Script script;
    const char* cause;
  };
  const Case cases[] = {
      {"closed at once", test::Script{}, "connection closed before message completed"},
      {"closed inside the header", test::Script{}.send("HTTP/1.1 200 OK\r\nContent-"),
       "connection closed before message completed"},
      {"reset", test::Script{}.reset(), "Connection reset by peer"},
      {"not HTTP", test::Script{}.send("SSH-2.0-OpenSSH\r\n\r\n"),
       "invalid HTTP response: bad version"},
  };
  for (const auto& c : cases) {
    ScriptedServer server;
    server.expect(c.script);
    auto got = fetch(post(server.url()));
    ASSERT_TRUE(got.error) << c.name;
    EXPECT_FALSE(got.sent) << c.name;
    EXPECT_EQ(got.error->to_string(),
              "error sending request for url (" + server.url() + "/): " + c.cause)
        << c.name;
  }
}

// A server that accepts the connection and never reads: once the socket buffers are full, the
// request's writes wait, and the idle time-out ends the wait instead of the writer hanging.
TEST(Http, AServerThatStopsReadingTheRequestIsGivenUpOn) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor never_accepts(ioc, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string url =
      "http://127.0.0.1:" + std::to_string(never_accepts.local_endpoint().port()) + "/x";
  net::Options options;
  options.idle_timeout = 300ms;
  options.idle_limit_name = "net.idle_timeout";
  const auto start = std::chrono::steady_clock::now();
  auto got = fetch(post(url, {}, std::string(64 << 20, 'x')), options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  ASSERT_TRUE(got.error);
  EXPECT_FALSE(got.sent);
  EXPECT_EQ(got.error->to_string(),
            "error sending request for url (" + url +
                "): the server stopped taking the request: nothing taken for 0.3 s "
                "(net.idle_timeout)");
}

TEST(Http, UnrequestedEncodingIsADecodeError) {
  ScriptedServer server;
  server.expect(test::reply(200, {{"Content-Encoding", "gzip"}}, "\x1f\x8b not really"));
  auto got = fetch(post(server.url()));
  EXPECT_TRUE(got.sent);
  EXPECT_EQ(got.status, 200u);  // the status is still seen
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->to_string(),
            "error decoding response body for url (" + server.url() +
                "/): unsupported content encoding \"gzip\" (the request asked for none)");
  EXPECT_TRUE(got.pieces.empty());
}

TEST(Http, BadRequestsAreRefusedBeforeAnythingIsSent) {
  ScriptedServer server;
  const std::string url = server.url() + "/x";
  struct Case {
    net::Request request;
    std::string text;
  };
  auto with_header = [&](std::string name, std::string value) {
    return post(url, {{"X-Ok", "fine"}, {std::move(name), std::move(value), net::Sensitive::yes}});
  };
  const std::string prefix = "builder error for url (" + url + "): ";
  std::vector<Case> cases = {
      {with_header("Authorization", "Bearer s3cret\r\nX-Evil: 1"), prefix + "invalid header value"},
      {with_header("Authorization", "Bearer s3cret\n"), prefix + "invalid header value"},
      {with_header("Authorization", std::string("Bearer s3cret\0x", 15)),
       prefix + "invalid header value"},
      {with_header("Authorization", "Bearer s3cret\x7f"), prefix + "invalid header value"},
      {with_header("Bad Name", "v"), prefix + "invalid header name"},
      {with_header("", "v"), prefix + "invalid header name"},
      {with_header("Content-Length", "5"), prefix + "header Content-Length is set by the client"},
      {with_header("host", "elsewhere"), prefix + "header host is set by the client"},
      {post("localhost:11434/api"), "builder error: URL cannot carry a port"},
      {post("/api/generate"), "builder error: relative URL without a base"},
      {post("ftp://127.0.0.1/"), "builder error: URL scheme is not http or https"},
      {post("http://user:s3cret@127.0.0.1/"),
       "builder error: URLs with user info are not supported"},
  };
  net::Request bad_method = post(url);
  bad_method.method = "PO ST";
  cases.push_back({bad_method, prefix + "invalid HTTP method"});
  for (const auto& c : cases) {
    auto checked = net::validate(c.request);
    ASSERT_FALSE(checked) << c.text;
    EXPECT_EQ(checked.error().to_string(), c.text);
    auto got = fetch(c.request);
    ASSERT_TRUE(got.error) << c.text;
    EXPECT_EQ(got.error->kind, net::ErrorKind::builder);
    EXPECT_EQ(got.error->to_string(), c.text);
    EXPECT_EQ(got.error->to_string().find("s3cret"), std::string::npos);
  }
  EXPECT_EQ(server.connections(), 0u);
  EXPECT_TRUE(net::validate(post(url, {{"X-Tab", "a\tb"}, {"X-Utf8", "\xc3\xa9"}})));
}

}  // namespace
