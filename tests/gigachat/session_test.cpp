// The session without a network: the token request's parts, the reuse rule at its edges, the
// reading of the token endpoint's answers, and the chat request.

#include "gigachat/session.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "helpers.hpp"

namespace {

using namespace gigachat;
using namespace std::chrono;

const std::string kUrl = "https://auth.example/api/v2/oauth";

Session session_for(std::string credential = gc::credential) {
  return Session::with_config(GigaChatConfigBuilder()
                                  .auth_token(std::move(credential))
                                  .scope("GIGACHAT_API_PERS")
                                  .auth_url(kUrl)
                                  .api_base_url("https://chat.example/api/v1")
                                  .build());
}

std::string token_body(const std::string& token, std::uint64_t expires_at) {
  return R"({"access_token":")" + token + R"(","expires_at":)" + std::to_string(expires_at) + "}";
}

// The clock captures the caller's time point by reference, so that object must outlive every use
// of the session's clock.
Session::Clock fixed_clock(const system_clock::time_point& now) {
  return [&now] { return now; };
}

TEST(TokenRequest, HeadersInOrderAndFreshUuids) {
  auto config = GigaChatConfigBuilder()
                    .auth_token(gc::credential)
                    .scope("GIGACHAT_API_B2B&x=1 y")  // sent verbatim
                    .auth_url(kUrl + "?v=2")
                    .build();
  const auto session = Session::with_config(config);
  // Matches a lowercase version-4 UUID: the third group starts with 4 and the fourth group with 8,
  // 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto r = session.token_request();
    ASSERT_TRUE(r) << r.error().debug_string();
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->url, kUrl + "?v=2");
    ASSERT_EQ(r->headers.size(), 3u);
    EXPECT_EQ(r->headers[0].name, "RqUID");
    EXPECT_TRUE(std::regex_match(r->headers[0].value, uuid)) << r->headers[0].value;
    ids.insert(r->headers[0].value);
    EXPECT_EQ(r->headers[1].name, "Content-Type");
    EXPECT_EQ(r->headers[1].value, "application/x-www-form-urlencoded");
    EXPECT_EQ(r->headers[2].name, "Authorization");
    EXPECT_EQ(r->headers[2].value, std::string("Basic ") + gc::credential);
    EXPECT_EQ(r->headers[2].sensitive, net::Sensitive::yes);
    // The scope is neither encoded nor escaped: "&", "=" and the blank reach the body exactly as
    // configured.
    EXPECT_EQ(r->body, "scope=GIGACHAT_API_B2B&x=1 y");
  }
  // Three distinct values show that each call draws a new RqUID rather than reusing one.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_FALSE(session.cached_token());  // making the request does not touch the cache
}

TEST(TokenRequest, NoCredentialIsRefusedBeforeSending) {
  // With no credential, token_request fails at once with a builder-error text, so nothing is sent.
  const auto session = Session::with_config(GigaChatConfigBuilder().auth_url(kUrl).build());
  auto r = session.token_request();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GigaChatError::http("builder error: no credential configured"));
}

// A token is reused only while expires_at is strictly greater than now in whole milliseconds. For
// example, ...124 > ...123 is reused, while ...123 itself is already expired. The very large
// values check that no signed or overflowing conversion turns a far-future expiry into a past one.
// The cached token is kept even when it has already expired; only holds_valid_token reports it
// stale.
TEST(TokenCache, ReuseRuleAtItsEdges) {
  // now = 1,700,000,000,123 ms and 999,999 ns: now_ms truncates to ...123.
  const auto now = system_clock::time_point(duration_cast<system_clock::duration>(
      milliseconds(1'700'000'000'123) + nanoseconds(999'999)));
  const std::uint64_t now_ms = 1'700'000'000'123ULL;
  struct Case {
    const char* name;
    std::uint64_t expires_at;
    bool valid;
  } cases[] = {
      {"one millisecond ahead: reused", now_ms + 1, true},
      {"equal to now: expired", now_ms, false},
      {"behind: expired", now_ms - 1, false},
      {"2^63: far future", 9223372036854775808ULL, true},
      {"2^64 - 1: far future", 18446744073709551615ULL, true},
      {"zero: expired", 0, false},
  };
  for (const auto& c : cases) {
    auto session = session_for();
    session.set_clock(fixed_clock(now));
    EXPECT_EQ(session.holds_valid_token().value(), false) << c.name << ": nothing cached yet";
    std::string body = token_body("first", c.expires_at);
    auto token = session.take_token(200, kUrl, body);
    ASSERT_TRUE(token) << c.name << ": " << token.error().debug_string();
    EXPECT_EQ(token->expires_at, c.expires_at) << c.name;
    EXPECT_EQ(session.holds_valid_token().value(), c.valid) << c.name;
    EXPECT_EQ(session.cached_token()->access_token, "first") << c.name;
  }
}

// A non-200 answer whose body carries a "message" becomes "Error getting access token: <message>",
// and it leaves the earlier token in the cache untouched.
TEST(TokenCache, FailedRefreshKeepsTheOldToken) {
  auto session = session_for();
  std::string old = token_body("old", 1'700'000'000'010ULL);
  ASSERT_TRUE(session.take_token(200, kUrl, old));
  std::string refusal = R"({"code":1,"message":"down"})";
  auto failed = session.take_token(500, kUrl, refusal);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), GigaChatError::http("Error getting access token: down"));
  ASSERT_TRUE(session.cached_token());
  EXPECT_EQ(session.cached_token()->access_token, "old");
}

// A clock one millisecond before the epoch cannot be turned into milliseconds since the epoch.
// holds_valid_token therefore returns a system error rather than a yes or no.
TEST(TokenCache, ClockBeforeTheEpoch) {
  auto session = session_for();
  const auto before = system_clock::time_point(-milliseconds(1));
  session.set_clock(fixed_clock(before));
  auto r = session.holds_valid_token();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), GigaChatError::system("second time provided was later than self"));
  // The dry run asks the same rule, and fails the same way.
  EXPECT_FALSE(session.requests(ChatCompletionRequest{}, "<redacted>"));
}

// Every bad answer is reported as HttpError and caches nothing. A decodable error body gives its
// message. Anything else gives the decoder's text followed by the status line and URL; for the
// HTML body only that text's beginning is pinned.
TEST(TokenAnswer, Failures) {
  struct Case {
    const char* name;
    unsigned status;
    std::string body;
    std::string message;  // exact, or the beginning when `prefix`
    bool prefix = false;
  };
  std::vector<Case> cases = {
      {"403 with an error body", 403, R"({"code":7,"message":"x"})",
       "Error getting access token: x"},
      {"403 with an HTML body", 403, "<html>no</html>", "error decoding response body: ", true},
      {"200 without expires_at", 200, R"({"access_token":"t"})",
       "error decoding response body: missing field `expires_at` at line 1 column 21 (status 200 "
       "OK, url " +
           kUrl + ")"},
      {"200 with an array body", 200, "[]",
       "error decoding response body: invalid length 0, expected struct AccessToken with 2 "
       "elements at line 1 column 3 (status 200 OK, url " +
           kUrl + ")"},
      {"502 with an empty body", 502, "",
       "error decoding response body: EOF while parsing a value at line 1 column 1 (status 502 Bad "
       "Gateway, url " +
           kUrl + ")"},
  };
  // Each sample's body is re-serialized with dump() before it is handed over, and the expected
  // text is built from the body's own "message" field.
  for (const auto& s : gc::vectors()["token_errors"])
    cases.push_back({"sample", s["status"].get<unsigned>(), s["body"].dump(),
                     "Error getting access token: " + s["body"]["message"].get<std::string>()});
  for (auto& c : cases) {
    auto session = session_for();
    auto r = session.take_token(c.status, kUrl, c.body);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, GigaChatError::Kind::HttpError) << c.name;
    if (c.prefix)
      EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message) << c.name;
    else
      EXPECT_EQ(r.error().message, c.message) << c.name;
    EXPECT_FALSE(session.cached_token()) << c.name;
  }
}

// The path is appended to the base URL as given, so a trailing slash yields "//". The bearer
// header comes first, is marked sensitive and is followed by the JSON content type.
TEST(ChatRequest, TheUrlIsPlainConcatenationAndTheTokenSensitive) {
  auto config = GigaChatConfigBuilder().auth_token("c").api_base_url("http://h/api/v1/").build();
  const auto session = Session::with_config(config);
  const net::Request r = session.chat_request(chat_path, "{}", "tok");
  EXPECT_EQ(r.url, "http://h/api/v1//chat/completions");
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].value, "Bearer tok");
  EXPECT_EQ(r.headers[0].sensitive, net::Sensitive::yes);
  EXPECT_EQ(r.headers[1].value, "application/json");
  EXPECT_EQ(r.body, "{}");
}

// With no valid token cached, the dry run plans two requests: the token request, then the chat
// request carrying the caller's placeholder in place of a token. A streamed request ends its
// headers with the event-stream type.
TEST(ChatRequest, TheDryRunShowsTheTokenRequestThenTheChatRequest) {
  auto session = session_for();
  ChatCompletionRequest request;
  request.stream = true;
  auto planned = session.requests(request, "<redacted>");
  ASSERT_TRUE(planned);
  ASSERT_EQ(planned->size(), 2u);
  EXPECT_EQ((*planned)[0].url, kUrl);
  const net::Request& chat = (*planned)[1];
  EXPECT_EQ(chat.headers.front().value, "Bearer <redacted>");
  EXPECT_EQ(chat.headers.back().value, "text/event-stream");
  // With a valid token cached, the chat request alone, with that token.
  std::string body = token_body("tok", 18446744073709551615ULL);
  ASSERT_TRUE(session.take_token(200, kUrl, body));
  // Without stream set, the last header falls back to the JSON type.
  request.stream = std::nullopt;
  planned = session.requests(request, "<redacted>");
  ASSERT_TRUE(planned);
  ASSERT_EQ(planned->size(), 1u);
  EXPECT_EQ(planned->front().headers.front().value, "Bearer tok");
  EXPECT_EQ(planned->front().headers.back().value, "application/json");
}

}  // namespace
