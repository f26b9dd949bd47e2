// The GigaChat adapter over the exchange, against the scripted server: the token and chat
// requests on the wire, whole answers in their character sets, streams, the failures of each
// stage with their words and log records, and the credential and token kept out of everything.

#include "backend/gigachat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "generate.hpp"
#include "gigachat/errors.hpp"
#include "gigachat/helpers.hpp"

namespace {

using gigachat::GigaChatError;
using K = GigaChatError::Kind;
using test::ScriptedServer;
using namespace std::chrono_literals;

/// A cast of "Say hello" with the system prompt "Be brief." aimed at `config`.
test::Generated cast(const gigachat::GigaChatConfig& config, bool stream,
                     std::string system = "Be brief.") {
  // Builds the strategy from the config's own fields. The auth token is dereferenced, so every
  // config handed to cast must carry one, and every shown caller sets one. The last two members
  // stay empty.
  brolt::GigaChatStrategy strategy{*config.auth_token,  config.scope, config.auth_url,
                                   config.api_base_url, {},           {}};
  // The same stream flag goes into the cast record and into generate, so the record never
  // disagrees with the mode the generation actually runs in.
  strategy.cast = brolt::CastRecord{"", "Say hello", std::move(system), "", stream};
  return test::generate(std::move(strategy), stream);
}

// The full debug rendering of an error of `kind` carrying `message`. The tests expect a fatal
// message to equal this text exactly.
std::string rendered(K kind, const std::string& message) {
  return GigaChatError{kind, message}.debug_string();
}

/// Whether `text` begins with the rendering of an error of `kind` whose message begins with
/// `start`.
bool renders(const std::string& text, K kind, const std::string& start) {
  // Rendering the prefix as if it were a whole message gives the exact framing around it. Cutting
  // the tail leaves text that stops right after `start`, so any continuation of the message still
  // matches. For example, a start of "builder error" yields the rendering up to and including
  // "builder error", and nothing after it.
  std::string head = rendered(kind, start);
  head.resize(head.size() - 2);  // the closing quote and parenthesis
  return text.starts_with(head);
}

// The whole-answer output for the cast of "Say hello": a token-usage line, then the user's line
// and the assistant's line, each ending in a newline.
const std::string kWhole = "Used tokens: 20\nUser: Say hello\nAssistant: Hello.\n";

// Checks the exact bytes the adapter sends in all four combinations of plain or TLS transport and
// whole or streamed answers.
TEST(GigaChatAdapter, TheTokenAndChatRequestsOnTheWire) {
  for (auto tls : {test::Tls::no, test::Tls::yes}) {
    for (bool stream : {false, true}) {
      // Labels any failure with the combination, since the same assertions run four times.
      SCOPED_TRACE(std::string(tls == test::Tls::yes ? "TLS, " : "") +
                   (stream ? "streamed" : "whole"));
      gc::trust_test_ca();
      // A fresh server per combination. Its answers are given in the order the requests must come:
      // the token reply first, then the chat reply.
      ScriptedServer server(tls);
      server.expect(gc::token_reply());
      if (stream)
        server.expect(test::chunked(200, {{"Content-Type", "text/event-stream; charset=utf-8"}},
                                    {"data: " + gc::chunk("one ") + "\n\n",
                                     "data: " + gc::chunk("two") + "\n\n", "data: [DONE]\n\n"},
                                    5ms));
      else
        server.expect(test::reply(200, {{"Content-Type", "application/json; charset=utf-8"}},
                                  gc::completion_body));
      // The capture is made before the cast so that every record written during the generation is
      // seen.
      gc::LogCapture log;
      const test::Generated g = cast(gc::config_for(server), stream);
      // Stops this combination at once on failure, printing the fatal message (or "reported") and
      // whatever reached standard error.
      ASSERT_TRUE(g.ok()) << g.fatal.value_or("reported") << g.err;
      // A streamed answer is the chunks' contents joined with nothing added, "one " + "two". A
      // whole answer is printed in the fuller three-line form.
      EXPECT_EQ(g.out, stream ? "one two" : kWhole);
      EXPECT_EQ(g.err, "");
      // A successful generation must not log any record at error level.
      for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("error")) << line;

      const auto requests = server.requests();
      // Exactly two requests are expected, the token request and then the chat request. This
      // guards the indexing below.
      ASSERT_EQ(requests.size(), 2u);
      const std::string host =
          (tls == test::Tls::yes ? "localhost:" : "127.0.0.1:") + std::to_string(server.port());
      const auto& token = requests[0];
      EXPECT_EQ(token.target, "/api/v2/oauth");
      std::vector<std::string> names;
      for (const auto& h : token.headers) names.push_back(h.first);
      // Header names are compared as an ordered list, so both a reordering and an extra header
      // fail the test.
      EXPECT_EQ(names, (std::vector<std::string>{"Host", "RqUID", "Content-Type", "Authorization",
                                                 "Content-Length"}));
      // Index 3 is Authorization, by the order checked just above. The credential is sent after
      // "Basic " exactly as configured.
      EXPECT_EQ(token.headers[3].second, std::string("Basic ") + gc::credential);
      EXPECT_EQ(token.body, "scope=GIGACHAT_API_PERS");
      // Built separately because its byte size feeds the expected Content-Length. The system
      // message precedes the user message, and `"stream":true` appears only in the streamed case.
      const std::string body =
          R"({"model":"GigaChat:latest","messages":[{"role":"system","content":"Be brief."},)"
          R"({"role":"user","content":"Say hello"}])" +
          std::string(stream ? R"(,"stream":true})" : "}");
      // The chat request is compared raw, byte for byte. Header order, header spelling and the
      // Accept header, which is sent only when streaming, all matter.
      EXPECT_EQ(requests[1].raw, "POST /api/v1/chat/completions HTTP/1.1\r\nHost: " + host +
                                     "\r\nAuthorization: Bearer " + gc::access +
                                     "\r\nContent-Type: application/json\r\n" +
                                     (stream ? "Accept: text/event-stream\r\n" : "") +
                                     "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                     body);
    }
  }
}

// Table of whole-answer failures at the token stage and at the chat stage. Each case must end in a
// fatal error of the given kind and message, with nothing on standard output.
TEST(GigaChatAdapter, WholeAnswerFailures) {
  struct Case {
    const char* name;
    std::vector<test::Script> answers;
    K kind;
    std::string message;  // "{url}" stands for the chat URL; a trailing "…" means "starts with"
    // How many requests the server recorded. A value of 1 shows the chat request was never sent
    // after the token failed.
    std::size_t requests;
    std::string logged;  // the error record, "" for none
  };
  // A well-formed completion whose role is "function". The expected message rejects it at column
  // 46 because that role is not among the accepted ones.
  const std::string role_error =
      R"({"choices":[{"message":{"content":"x","role":"function"},"index":0,"finish_reason":"stop"}],"created":1,"model":"m","object":"o","usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";
  std::vector<Case> cases = {
      {"token refused: no chat request",
       {test::reply(401, {}, R"({"code":6,"message":"credentials doesn't match db data"})")},
       K::HttpError,
       "Error getting access token: credentials doesn't match db data",
       1,
       "error gigachat::client: Error getting access token: HTTP status client error (401 "
       "Unauthorized) for url ({token})"},
      {"token refused with a body that is not its error",
       {test::reply(403, {{"Content-Type", "text/html"}}, "<html>no</html>")},
       K::HttpError,
       "error decoding response body: …",
       1,
       ""},
      {"token connection closed without an answer",
       {test::Script{}.close()},
       K::HttpError,
       "error sending request for url ({token})…",
       1,
       ""},
      {"chat 401",
       {gc::token_reply(), test::reply(401, {}, R"({"status":401,"message":"Unauthorized"})")},
       K::HttpError,
       "Error execute request: HTTP status client error (401 Unauthorized) for url ({url})",
       2,
       "error gigachat::client: Error execute request: HTTP status client error (401 "
       "Unauthorized) for url ({url})"},
      {"chat 500",
       {gc::token_reply(), test::reply(500, {}, "")},
       K::HttpError,
       "Error execute request: HTTP status server error (500 Internal Server Error) for url "
       "({url})",
       2,
       "error gigachat::client: Error execute request: HTTP status server error (500 Internal "
       "Server Error) for url ({url})"},
      {"role function",
       {gc::token_reply(), test::reply(200, {}, role_error)},
       K::JSONDeserializationError,
       "unknown variant `function`, expected one of `system`, `assistant`, `user` at line 1 column "
       "46 (status 200 OK, url {url})",
       2,
       ""},
      {"usage missing",
       {gc::token_reply(),
        test::reply(200, {}, R"({"choices":[],"created":1,"model":"m","object":"o"})")},
       K::JSONDeserializationError,
       "missing field `usage` at line 1 column 52 (status 200 OK, url {url})",
       2,
       ""},
      {"connection dropped before the answer",
       {gc::token_reply(), test::Script{}.reset()},
       K::HttpError,
       "error sending request for url ({url})…",
       2,
       ""},
  };
  // Each case gets its own server and log capture, so requests and records from one case never
  // leak into the next.
  for (auto& c : cases) {
    ScriptedServer server;
    for (auto& a : c.answers) server.expect(a);
    gc::LogCapture log;
    const test::Generated g = cast(gc::config_for(server), false);
    ASSERT_TRUE(g.fatal) << c.name;
    // The marks stand for the chat and token URLs, built from this server's URL because its port
    // is only known at run time.
    const std::pair<std::string, std::string> marks[] = {
        {"{url}", server.url() + "/api/v1/chat/completions"},
        {"{token}", server.url() + "/api/v2/oauth"}};
    // Replaces only the first occurrence of each mark, which is enough here: no message or record
    // contains the same mark twice.
    const auto expand = [&](std::string text) {
      for (const auto& [mark, url] : marks)
        if (auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), url);
      return text;
    };
    std::string expected = expand(c.message);
    // "…" is one character but three bytes in UTF-8, hence the three bytes dropped. "error
    // decoding response body: …" becomes the prefix "error decoding response body: ".
    if (expected.ends_with("…")) {
      EXPECT_TRUE(renders(*g.fatal, c.kind, expected.substr(0, expected.size() - 3)))
          << c.name << ": " << *g.fatal;
    } else {
      // Without the ellipsis, the whole rendered message must match exactly.
      EXPECT_EQ(*g.fatal, rendered(c.kind, expected)) << c.name;
    }
    EXPECT_EQ(g.out, "") << c.name;
    // Distinguishes a failure at the token stage (1) from one at the chat stage (2).
    EXPECT_EQ(server.requests().size(), c.requests) << c.name;
    std::vector<std::string> errors;
    for (const auto& line : log.lines())
      if (line.starts_with("error")) errors.push_back(line);
    // An empty `logged` demands no error record at all. Otherwise exactly one record, after the
    // same URL expansion.
    if (c.logged.empty()) {
      EXPECT_TRUE(errors.empty()) << c.name << ": " << ::testing::PrintToString(errors);
    } else {
      EXPECT_EQ(errors, std::vector<std::string>{expand(c.logged)}) << c.name;
    }
  }
}

// Configurations that must be refused before any byte reaches the network, in both modes.
TEST(GigaChatAdapter, RefusedBeforeSending) {
  // The server only lends its address to the configs. It is given no answers, and any connection
  // to it counts against the test.
  ScriptedServer server;
  struct Case {
    const char* name;
    // The NUL case passes an explicit length of 7 so that the NUL and "def" stay in the
    // credential.
    gigachat::GigaChatConfig config;
    std::string message;
  } cases[] = {
      {"credential with CR LF", gc::config_for(server, "abc\r\nX-Evil: 1"), "builder error"},
      {"credential with NUL", gc::config_for(server, std::string("abc\0def", 7)), "builder error"},
      {"malformed token URL",
       gigachat::GigaChatConfigBuilder().auth_token("c").auth_url("::nope").build(),
       "builder error"},
  };
  // Each bad config is tried whole and streamed, six generations in all.
  for (auto& c : cases) {
    for (bool stream : {false, true}) {
      const test::Generated g = cast(c.config, stream);
      ASSERT_TRUE(g.fatal) << c.name;
      EXPECT_TRUE(renders(*g.fatal, K::HttpError, c.message)) << c.name << ": " << *g.fatal;
      // The refusal must not repeat the credential's text, which in the first two cases begins
      // with "abc".
      EXPECT_EQ(g.fatal->find("abc"), std::string::npos) << c.name;
    }
  }
  // Checked once after all six generations: not one of them opened a connection.
  EXPECT_EQ(server.connections(), 0u);
}

// A chat base URL with no scheme is not caught when the config is made. It fails only once the
// chat URL is built after the token arrives, so exactly one request is recorded.
TEST(GigaChatAdapter, AMalformedBaseUrlFailsAfterTheToken) {
  for (bool stream : {false, true}) {
    ScriptedServer server;
    server.expect(gc::token_reply());
    auto config = gc::config_for(server);
    config.api_base_url = "gigachat/api/v1";
    const test::Generated g = cast(config, stream);
    ASSERT_TRUE(g.fatal);
    EXPECT_TRUE(renders(*g.fatal, K::HttpError, "builder error")) << *g.fatal;
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

// The failure for a token endpoint that cannot be reached must name the full token URL.
TEST(GigaChatAdapter, AnUnreachableTokenEndpointIsNamed) {
  std::string url;
  {
    // The server lives only in this block, so by the time of the cast its URL points at a server
    // that has already been destroyed.
    ScriptedServer gone;
    url = gone.url();
  }
  auto config =
      gigachat::GigaChatConfigBuilder().auth_token("c").auth_url(url + "/api/v2/oauth").build();
  const test::Generated g = cast(config, false);
  ASSERT_TRUE(g.fatal);
  // The URL in parentheses is followed by ": " and then the cause, so the prefix ends there.
  EXPECT_TRUE(
      renders(*g.fatal, K::HttpError, "error sending request for url (" + url + "/api/v2/oauth): "))
      << *g.fatal;
}

// How the whole-answer body is decoded under different Content-Type charsets and byte-order marks.
TEST(GigaChatAdapter, BodyCharsets) {
  const std::string head = R"({"choices":[{"message":{"content":")";
  // With head and tail around the content, the body is a complete completion whose usage total is
  // 2, hence "Used tokens: 2" below.
  const std::string tail =
      R"(","role":"assistant"},"index":0,"finish_reason":"stop"}],"created":1,"model":"m","object":"o","usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";
  // Widens each ASCII byte to a 16-bit unit after the matching byte-order mark. For example, "h"
  // becomes "h\0" little-endian or "\0h" big-endian.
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
    // The expected outcomes pin down the decoding rules. An unknown charset falls back to UTF-8.
    // Each invalid UTF-8 sequence, whether the lone FF or the truncated E2 82, becomes one U+FFFD.
    // A byte-order mark wins over the declared charset.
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
  // Each case gets a fresh server with a token reply and one chat reply carrying the case's header
  // and body.
  for (const auto& c : cases) {
    ScriptedServer server;
    server.expect(gc::token_reply());
    server.expect(test::reply(200, {{"Content-Type", c.content_type}}, c.body));
    const test::Generated g = cast(gc::config_for(server), false);
    ASSERT_TRUE(g.ok()) << c.name << ": " << g.fatal.value_or("reported");
    EXPECT_EQ(g.out, "Used tokens: 2\nUser: Say hello\nAssistant: " + c.content + "\n") << c.name;
  }
}

// With debug logging on, exactly two records appear: the chat request pretty-printed with
// two-space indents, and the response body verbatim.
TEST(GigaChatAdapter, DebugLogRecordsTheRequestAndTheResponse) {
  ScriptedServer server;
  server.expect(gc::token_reply());
  server.expect(test::reply(200, {}, gc::completion_body));
  gc::LogCapture log;
  // An empty system prompt leaves the system message out entirely, so the logged request holds
  // only the user message.
  ASSERT_TRUE(cast(gc::config_for(server), false, "").ok());
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "debug gigachat::chat: request:\n{\n  \"model\": \"GigaChat:latest\",\n"
                "  \"messages\": [\n    {\n"
                "      \"role\": \"user\",\n      \"content\": \"Say hello\"\n    }\n  ]\n}",
                "debug gigachat::client: response:\n" + gc::completion_body}));
}

TEST(GigaChatAdapter, NothingLoggedWithoutDebugLevel) {
  ScriptedServer server;
  server.expect(gc::token_reply());
  server.expect(test::reply(200, {}, gc::completion_body));
  gc::LogCapture log;
  // spdlog::get returns the registered logger by name. Raising each one to info drops every debug
  // record, and nothing else is written on success.
  for (std::string_view name : gigachat::logger_names)
    spdlog::get(std::string(name))->set_level(spdlog::level::info);
  ASSERT_TRUE(cast(gc::config_for(server), false).ok());
  EXPECT_TRUE(log.lines().empty());
}

// Frames one payload as a server-sent event: a "data: " line followed by a blank line.
std::string data(const std::string& payload) { return "data: " + payload + "\n\n"; }

// How a stream ends in each case: what reaches standard output, the notes on standard error,
// whether the failure counts as reported, and the error records.
TEST(GigaChatAdapter, StreamsAndTheirEnds) {
  const std::string a = gc::chunk("a"), b = gc::chunk("b");
  struct Case {
    const char* name;
    test::Script answer;
    std::string out;
    std::vector<std::string> notes;  // a trailing "..." means "starts with"
    bool reported;
    std::vector<std::string> errors_logged;
  } cases[] = {
      {"an undecodable chunk is a note and the answer goes on",
       gc::sse_reply(data(a) + data("{bad") + data(b) + data("[DONE]")),
       "ab",
       {"StreamError(\"..."},
       false,
       {}},
      {"closed without [DONE]",
       gc::sse_reply(data(a) + data(b)),
       "ab",
       {"StreamError(\"Stream ended\")"},
       true,
       {"error gigachat::client: Error getting event: Stream ended"}},
      {"401 from the chat endpoint",
       test::reply(401, {}, "{}"),
       "",
       {"StreamError(\"Invalid status code: 401 Unauthorized for url (http://..."},
       true,
       {"error gigachat::client: Error getting event: Invalid status code: 401 Unauthorized for "
        "url (http://..."}},
      {"wrong content type",
       test::reply(200, {{"Content-Type", "application/json"}}, gc::completion_body),
       "",
       {"StreamError(\"Invalid header value: \\\"application/json\\\"\")"},
       true,
       {"error gigachat::client: Error getting event: Invalid header value: \"application/json\""}},
      {"connection reset mid-stream",
       test::Script{}
           .send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
                 "chunked\r\n\r\n")
           .send([&] {
             // Builds the hex size line of one HTTP chunk. For example, a 30-byte event gives
             // "1e\r\n", followed by the event and a closing CRLF.
             char size[16];
             std::snprintf(size, sizeof size, "%zx\r\n", data(a).size());
             return size + data(a) + "\r\n";
           }())
           .pause(20ms)
           .reset(),
       "a",
       {"StreamError(\"request or response body error for url (..."},
       true,
       {"error gigachat::client: Error getting event: request or response body error for url "
        "(..."}},
      {"closed without an answer",
       test::Script{}.close(),
       "",
       {"StreamError(\"error sending request for url (..."},
       true,
       {"error gigachat::client: Error getting event: error sending request for url (..."}},
  };
  // Same count, and each seen line must equal the wanted one up to its "...". Without "...", find
  // gives npos and the whole strings are compared.
  const auto matches = [](const std::vector<std::string>& seen,
                          const std::vector<std::string>& wanted) {
    if (seen.size() != wanted.size()) return false;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const auto dots = wanted[i].find("...");
      if (seen[i].substr(0, dots) != wanted[i].substr(0, dots)) return false;
    }
    return true;
  };
  for (auto& c : cases) {
    ScriptedServer server;
    server.expect(gc::token_reply());
    server.expect(c.answer);
    gc::LogCapture log;
    // Every case here streams. None of them reaches the fatal path.
    const test::Generated g = cast(gc::config_for(server), true);
    EXPECT_EQ(g.out, c.out) << c.name;
    std::vector<std::string> notes;
    // Splits standard error into lines. Text after the last newline, if any, is not kept as a
    // note.
    for (std::size_t at = 0, end; (end = g.err.find('\n', at)) != std::string::npos; at = end + 1)
      notes.push_back(g.err.substr(at, end - at));
    EXPECT_TRUE(matches(notes, c.notes)) << c.name << ": " << g.err;
    // Stream failures come back as notes and a reported outcome, never as a fatal error.
    EXPECT_FALSE(g.fatal) << c.name << ": " << *g.fatal;
    EXPECT_EQ(g.reported, c.reported) << c.name;
    std::vector<std::string> errors;
    for (const auto& line : log.lines())
      if (line.starts_with("error")) errors.push_back(line);
    EXPECT_TRUE(matches(errors, c.errors_logged))
        << c.name << ": " << ::testing::PrintToString(errors);
    // Both requests reached the server in every case, including the one closed without an answer.
    EXPECT_EQ(server.requests().size(), 2u) << c.name;
  }
}

// Failures that occur before the stream is opened are fatal, unlike those seen inside a stream.
TEST(GigaChatAdapter, AStreamRefusedBeforeItIsMade) {
  struct Case {
    const char* name;
    std::vector<test::Script> answers;
    std::string message;  // prefix
    std::size_t connections;
  } cases[] = {
      {"token refused",
       {test::reply(401, {}, R"({"code":6,"message":"bad key"})")},
       "Error getting access token: bad key",
       1},
      {"token that is no header value", {gc::token_reply("tok\r\nX: y")}, "builder error", 1},
  };
  for (auto& c : cases) {
    ScriptedServer server;
    for (auto& a : c.answers) server.expect(a);
    gc::LogCapture log;
    const test::Generated g = cast(gc::config_for(server), true);
    ASSERT_TRUE(g.fatal) << c.name;
    EXPECT_TRUE(renders(*g.fatal, K::HttpError, c.message)) << c.name << ": " << *g.fatal;
    // Counts connections rather than requests. A value of 1 shows no chat connection was opened.
    EXPECT_EQ(server.connections(), c.connections) << c.name;
    // The request is in the debug log even when it is refused.
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty()) << c.name;
    // Being the first record, the request is written before anything about the token failure.
    EXPECT_TRUE(lines.front().starts_with("debug gigachat::chat: request:\n{\n  \"model\""))
        << c.name;
  }
}

// Every output channel is searched for the credential and the access token across successes,
// failures and malformed inputs, in both modes.
TEST(GigaChatAdapter, TheSecretsAreNeverInWhatIsWrittenOrLogged) {
  // Distinctive markers: the checks look for "CRED-7f3a9c" and for "SECRET", so either half
  // leaking is caught.
  const std::string credential = "CRED-7f3a9c-SECRET";
  const std::string access = "TOKEN-e41b2d-SECRET";
  const auto token = gc::token_reply(access);
  const std::string sse = data(gc::chunk("x")) + data("{bad");
  struct Case {
    const char* name;
    std::vector<test::Script> answers;
    std::string credential;
    bool https = false;
  } cases[] = {
      {"success", {token, test::reply(200, {}, gc::completion_body)}, credential},
      {"success streamed", {token, gc::sse_reply(sse + data("[DONE]"))}, credential},
      {"token 401",
       {test::reply(401, {}, R"({"code":6,"message":"credentials doesn't match db data"})")},
       credential},
      {"token 401 with HTML",
       {test::reply(401, {}, "<h1>" + credential.substr(0, 4) + "</h1>")},
       credential},
      {"token 401 echoing the credential",
       {test::reply(401, {}, R"({"code":6,"message":"bad )" + credential + "\"}")},
       credential},
      {"chat 401", {token, test::reply(401, {}, "{}")}, credential},
      {"chat 500", {token, test::reply(500, {}, "oops")}, credential},
      {"stream ends early", {token, gc::sse_reply(sse)}, credential},
      {"chat connection reset", {token, test::Script{}.reset()}, credential},
      {"credential with CR", {}, credential + "\r"},
      {"credential with LF inside", {}, "CRED-7f3a9c\n-SECRET"},
      {"token with CR LF", {gc::token_reply(access + "\r\nInjected: 1")}, credential},
      {"untrusted TLS", {}, credential, true},
  };
  // One server per case, but its answers are queued again inside the mode loop, so each mode gets
  // its own token and chat replies.
  for (auto& c : cases) {
    ScriptedServer server(c.https ? test::Tls::yes : test::Tls::no);
    ::unsetenv("SSL_CERT_FILE");  // the TLS case must fail verification
    for (bool stream : {false, true}) {
      for (auto& a : c.answers) server.expect(a);
      gc::LogCapture log;
      const test::Generated g = cast(gc::config_for(server, c.credential), stream);
      // Gathers everything the generation produced: standard output, standard error, the fatal
      // message and each log record.
      std::vector<std::string> all = {g.out, g.err, g.fatal.value_or("")};
      for (const auto& l : log.lines()) all.push_back(l);
      for (const auto& text : all) {
        EXPECT_EQ(text.find("CRED-7f3a9c"), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << c.name << ": " << text;
      }
      // Something was said in every failing case, so the check above had text to look at.
      if (!std::string(c.name).starts_with("success")) {
        EXPECT_TRUE(g.fatal || !g.err.empty()) << c.name;
      }
    }
  }
}

}  // namespace
