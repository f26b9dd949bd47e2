// The client against the scripted server: the token request's bytes, the reuse rule at its
// edges, the token failures, and request execution (status, body charsets).

#include "gigachat/client.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "helpers.hpp"

namespace {

namespace asio = boost::asio;
using namespace gigachat;
using namespace std::chrono;
using test::ScriptedServer;

// Drives the coroutine to completion through gc::run_async. It goes through get_access_token,
// which consults the cache, unlike retrive_access_token used in the first test.
Result<AccessToken> token_of(Client& client) {
  return gc::run_async([&]() -> asio::awaitable<Result<AccessToken>> {
    co_return co_await client.get_access_token();
  });
}

// The clock captures now by reference, so moving now after set_clock changes what the client sees.
// The referenced time_point must outlive the client.
Client::Clock fixed_clock(const system_clock::time_point& now) {
  return [&now] { return now; };
}

TEST(TokenRequest, BytesHeaderOrderAndFreshUuids) {
  ScriptedServer server;
  // One queued token reply for each of the three calls below.
  for (int i = 0; i < 3; ++i) server.expect(gc::token_reply());
  auto config = gc::config_for(server);
  // The scope holds '&' and a space, and the body check below shows it is sent without form
  // encoding.
  config.scope = "GIGACHAT_API_B2B&x=1 y";  // sent verbatim
  // The query part of auth_url is kept in the request target.
  config.auth_url = server.url() + "/api/v2/oauth?v=2";
  auto client = Client::with_config(config);
  for (int i = 0; i < 3; ++i) {
    auto t = gc::run_async([&]() -> asio::awaitable<Result<AccessToken>> {
      // retrive_access_token reaches the endpoint on every call, so three calls make three
      // requests.
      co_return co_await client.retrive_access_token();
    });
    ASSERT_TRUE(t) << t.error().debug_string();
    EXPECT_EQ(t->access_token, gc::access);
    EXPECT_EQ(t->expires_at, 4102444800000ULL);
  }
  EXPECT_FALSE(client.cached_token());  // retrive does not touch the cache

  // A lowercase version-4 UUID: 4 as the version digit and one of 8, 9, a or b as the variant
  // digit.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/v2/oauth?v=2");
    // Exactly five headers, checked in this order by the lines below.
    ASSERT_EQ(r.headers.size(), 5u);
    EXPECT_EQ(r.headers[0].first, "Host");
    EXPECT_EQ(r.headers[1].first, "RqUID");
    EXPECT_TRUE(std::regex_match(r.headers[1].second, uuid)) << r.headers[1].second;
    ids.insert(r.headers[1].second);
    EXPECT_EQ(r.headers[2], (std::pair<std::string, std::string>{
                                "Content-Type", "application/x-www-form-urlencoded"}));
    EXPECT_EQ(r.headers[3], (std::pair<std::string, std::string>{
                                "Authorization", std::string("Basic ") + gc::credential}));
    // 28 is the byte length of the body "scope=GIGACHAT_API_B2B&x=1 y": 6 for "scope=" plus 22 for
    // the scope.
    EXPECT_EQ(r.headers[4], (std::pair<std::string, std::string>{"Content-Length", "28"}));
    EXPECT_EQ(r.body, "scope=GIGACHAT_API_B2B&x=1 y");
  }
  // Three distinct ids show that each request gets a fresh RqUID.
  EXPECT_EQ(ids.size(), 3u);
}

TEST(TokenCache, ReuseRuleAtItsEdges) {
  // now = 1,700,000,000,123 ms and 999,999 ns: now_ms truncates to ...123.
  const auto now = system_clock::time_point(duration_cast<system_clock::duration>(
      milliseconds(1'700'000'000'123) + nanoseconds(999'999)));
  // A cached token is reused only while expires_at is greater than now_ms, so equal counts as
  // expired. The 2^63 and 2^64-1 rows show the comparison is unsigned.
  const std::uint64_t now_ms = 1'700'000'000'123ULL;
  struct Case {
    const char* name;
    std::uint64_t expires_at;
    // 1 when the second call reuses the first token, 2 when it fetches again.
    std::size_t requests;  // after two calls
  } cases[] = {
      {"one millisecond ahead: reused", now_ms + 1, 1},
      {"equal to now: expired", now_ms, 2},
      {"behind: expired", now_ms - 1, 2},
      {"2^63: far future", 9223372036854775808ULL, 1},
      {"2^64 - 1: far future", 18446744073709551615ULL, 1},
      {"zero: expired", 0, 2},
  };
  // A fresh server and client for each case, so request counts and the cache do not carry over.
  for (const auto& c : cases) {
    ScriptedServer server;
    server.expect(gc::token_reply("first", c.expires_at));
    server.expect(gc::token_reply("second", c.expires_at));
    auto client = Client::with_config(gc::config_for(server));
    client.set_clock(fixed_clock(now));
    auto a = token_of(client);
    auto b = token_of(client);
    ASSERT_TRUE(a && b) << c.name;
    EXPECT_EQ(a->access_token, "first") << c.name;
    EXPECT_EQ(b->access_token, c.requests == 1 ? "first" : "second") << c.name;
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    // The cache holds whatever the last call returned, reused or refetched.
    EXPECT_EQ(client.cached_token()->access_token, b->access_token) << c.name;
  }
}

TEST(TokenCache, FailedRefreshKeepsTheOldToken) {
  ScriptedServer server;
  const std::uint64_t t0 = 1'700'000'000'000ULL;
  // The old token expires at t0+10, so moving the clock forward by 10 ms makes it equal to now,
  // which counts as expired.
  server.expect(gc::token_reply("old", t0 + 10));
  server.expect(
      test::reply(500, {{"Content-Type", "application/json"}}, R"({"code":1,"message":"down"})"));
  server.expect(gc::token_reply("new", t0 + 100'000));
  auto client = Client::with_config(gc::config_for(server));
  auto now = system_clock::time_point(milliseconds(t0));
  client.set_clock(fixed_clock(now));

  ASSERT_TRUE(token_of(client));
  now += milliseconds(10);  // expired
  auto failed = token_of(client);
  ASSERT_FALSE(failed);
  // The error message is built from the error body's message field.
  EXPECT_EQ(failed.error(), GigaChatError::http("Error getting access token: down"));
  ASSERT_TRUE(client.cached_token());
  // A failed refresh leaves the old, expired token in the cache rather than clearing it.
  EXPECT_EQ(client.cached_token()->access_token, "old");

  auto again = token_of(client);  // tries the endpoint again
  ASSERT_TRUE(again);
  EXPECT_EQ(again->access_token, "new");
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(TokenCache, ClockBeforeTheEpoch) {
  ScriptedServer server;
  auto client = Client::with_config(gc::config_for(server));
  const auto before = system_clock::time_point(-milliseconds(1));
  client.set_clock(fixed_clock(before));
  auto r = token_of(client);
  ASSERT_FALSE(r);
  // A clock before the epoch is refused as a system error before any connection is made, which the
  // zero connection count below confirms.
  EXPECT_EQ(r.error(), GigaChatError::system("second time provided was later than self"));
  EXPECT_EQ(server.connections(), 0u);
}

TEST(TokenRequest, Failures) {
  // Each sample has a status and a JSON body with a message field; each becomes one more case
  // below.
  const auto& samples = gc::vectors()["token_errors"];
  struct Case {
    const char* name;
    test::Script answer;
    std::string message;  // exact, or the beginning when `prefix`
    bool prefix = false;
    // The expected log record; logged plus the server URL plus ")" gives the full line.
    std::string logged;  // the error record, "" for none; URL appended when it ends in "("
  };
  std::vector<Case> cases = {
      {"403 with an error body",
       test::reply(403, {{"Content-Type", "application/json"}}, R"({"code":7,"message":"x"})"),
       "Error getting access token: x", false,
       "error quillon::client: Error getting access token: HTTP status client error (403 "
       "Forbidden) for url ("},
      {"403 with an HTML body",
       test::reply(403, {{"Content-Type", "text/html"}}, "<html>no</html>"),
       "error decoding response body: ", true, ""},
      {"200 without expires_at",
       test::reply(200, {{"Content-Type", "application/json"}}, R"({"access_token":"t"})"),
       "error decoding response body: missing field `expires_at` at line 1 column 21 (status 200 "
       "OK, url {url})",
       false, ""},
      {"200 with an array body", test::reply(200, {}, "[]"),
       "error decoding response body: invalid length 0, expected struct AccessToken with 2 "
       "elements at line 1 column 3 (status 200 OK, url {url})",
       false, ""},
      {"502 with an empty body", test::reply(502, {}, ""),
       "error decoding response body: EOF while parsing a value at line 1 column 1 (status 502 Bad "
       "Gateway, url {url})",
       false, ""},
      {"connection closed without an answer", test::Script{}.close(),
       "error sending request for url (", true, ""},
  };
  for (const auto& s : samples) {
    cases.push_back(
        {"sample",
         test::reply(s["status"], {{"Content-Type", "application/json"}}, s["body"].dump()),
         "Error getting access token: " + s["body"]["message"].get<std::string>(), false,
         "error quillon::client: Error getting access token: HTTP status client error (" +
             std::to_string(s["status"].get<unsigned>()) + " " +
             std::string(net::reason_phrase(s["status"])) + ") for url ("});
  }
  for (auto& c : cases) {
    ScriptedServer server;
    server.expect(c.answer);
    gc::LogCapture log;
    auto client = Client::with_config(gc::config_for(server));
    auto r = token_of(client);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, GigaChatError::Kind::HttpError) << c.name;
    // A body that cannot be read names the answer's status and the token endpoint.
    std::string message = c.message;
    // {url} stands for the token endpoint; 5 is the length of "{url}".
    if (auto at = message.find("{url}"); at != std::string::npos)
      message.replace(at, 5, server.url() + "/api/v2/oauth");
    if (c.prefix)
      EXPECT_EQ(r.error().message.substr(0, message.size()), message) << c.name;
    else
      EXPECT_EQ(r.error().message, message) << c.name;
    // No failure of any kind leaves a token in the cache.
    EXPECT_FALSE(client.cached_token()) << c.name;
    if (c.logged.empty()) {
      // front() is streamed only when the expectation fails, that is, when some line was logged.
      EXPECT_TRUE(log.lines().empty()) << c.name << ": " << log.lines().front();
    } else {
      EXPECT_EQ(log.lines(), std::vector<std::string>{c.logged + server.url() + "/api/v2/oauth)"})
          << c.name;
    }
  }
}

TEST(TokenRequest, RefusedBeforeSending) {
  ScriptedServer server;
  struct Case {
    const char* name;
    GigaChatConfig config;
    std::string message;
  } cases[] = {
      {"no credential", GigaChatConfigBuilder().auth_url(server.url() + "/t").build(),
       "builder error: no credential configured"},
      {"credential with CR LF", gc::config_for(server, "abc\r\nX-Evil: 1"), "builder error"},
      {"credential with NUL", gc::config_for(server, std::string("abc\0def", 7)), "builder error"},
      {"malformed token URL", GigaChatConfigBuilder().auth_token("c").auth_url("::nope").build(),
       "builder error"},
  };
  for (auto& c : cases) {
    auto client = Client::with_config(c.config);
    auto r = token_of(client);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, GigaChatError::Kind::HttpError) << c.name;
    EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message) << c.name;
    // The credential's text, "abc", must not appear in any error message.
    EXPECT_EQ(r.error().message.find("abc"), std::string::npos) << c.name;
  }
  // Counted across all cases: none of them opened a connection.
  EXPECT_EQ(server.connections(), 0u);
}

TEST(TokenRequest, UnreachableEndpoint) {
  std::string url;
  {
    // The server is destroyed at the end of the block, leaving a URL with no server behind it.
    ScriptedServer gone;
    url = gone.url();
  }
  auto client = Client::with_config(
      GigaChatConfigBuilder().auth_token("c").auth_url(url + "/api/v2/oauth").build());
  auto r = token_of(client);
  ASSERT_FALSE(r);
  // Only the start is fixed: the full endpoint URL in parentheses, then ": ", then a cause whose
  // text may vary.
  const std::string start = "error sending request for url (" + url + "/api/v2/oauth): ";
  EXPECT_EQ(r.error().message.substr(0, start.size()), start);
}

}  // namespace
