// The key of the chat-completions back end through the built binary: never on standard output,
// standard error or in the debug log, whatever the server does (it may echo the key anywhere);
// shown as <redacted> in a dry run; named when a project's settings file decides where it goes.
// And what the other back ends have: proxies, tls.ca_file, time limits and bounds.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "e2e/openai_cast.hpp"
#include "support/proxy.hpp"

namespace test {
namespace {

using namespace std::chrono_literals;

// The banner the binary prints on standard output before any answer, for the grimoire "t"; runs
// that fail still print it first, and runs that fail before any answer print nothing else.
std::string announce() { return "Active Grimoire: \"t\" \n\n"; }

/// Neither the key nor a good part of it in `text`.
void expect_no_key(const std::string& text) {
  // Besides the whole key, it looks for a 14-character prefix, for everything from the ninth
  // character on, and for a fixed fragment, so output that shows the key only in part still fails
  // the test.
  for (const std::string& part :
       {kOpenAIKey, kOpenAIKey.substr(0, 14), kOpenAIKey.substr(8), std::string("Zq81wLmTnB")})
    EXPECT_EQ(text.find(part), std::string::npos) << "\"" << part << "\" in:\n" << text;
}

// Each of the 16 rows runs twice, once with the key in the settings and once in OPENAI_API_KEY,
// with debug logging on. The key must then stay out of the logged request and response as well as
// out of the messages. Several rows end in errors, so no exit status is checked here.
TEST(OpenAISecrets, TheKeyIsNeverShownWhateverTheServerEchoes) {
  const std::string echo = "you sent Bearer " + kOpenAIKey;
  // The key is split after its tenth character, so the split-stream row sends it in two separate
  // chunks and a filter that looked at one chunk at a time would miss it.
  const std::string half = kOpenAIKey.substr(0, 10), rest = kOpenAIKey.substr(10);
  // A label for the trace, whether the cast streams, and the script the server plays for that row.
  struct Row {
    const char* what;
    bool stream;
    Script answer;
  };
  // The rows cover good answers, the key echoed in bodies, the status line, a header, refusals and
  // error events, a malformed chunk, a 200 carrying an error, and connections that end early.
  const std::vector<Row> rows = {
      {"a good whole answer", false, openai_reply("ok")},
      {"a good stream", true, openai_stream({"o", "k"})},
      {"the key in a whole answer", false, openai_reply(echo)},
      {"the key in a stream, split across chunks", true,
       openai_stream({"you sent ", half, rest, " and again " + kOpenAIKey})},
      {"the key in a 401's JSON", false,
       reply(401, kOpenAIJson, R"({"error":{"message":")" + echo + "\"}}")},
      {"the key in a 500's HTML", true,
       reply(500, {{"Content-Type", "text/html"}}, "<p>" + echo + "</p>")},
      {"the key in the reason phrase", false,
       Script().send("HTTP/1.1 403 " + kOpenAIKey + "\r\nContent-Length: 0\r\n\r\n").close()},
      {"the key in a refusal", false,
       reply(200, kOpenAIJson,
             R"({"choices":[{"message":{"content":null,"refusal":")" + echo + "\"}}]}")},
      {"the key in a streamed refusal", true,
       chunked(
           200, kOpenAIEvents,
           {R"(data: {"choices":[{"delta":{"refusal":")" + echo + "\"}}]}\n\n", kOpenAIFinish})},
      {"the key in an error event", true,
       chunked(200, kOpenAIEvents, {"data: {\"error\":{\"message\":\"" + echo + "\"}}\n\n"})},
      {"the key in the legacy error field", true,
       chunked(200, kOpenAIEvents, {"error: " + echo + "\n\n"})},
      {"the key in an unreadable chunk", true,
       chunked(200, kOpenAIEvents, {"data: {" + echo + "\n\n", kOpenAIDone})},
      {"the key in the Content-Type", true,
       reply(200, {{"Content-Type", "text/" + kOpenAIKey}}, "")},
      {"the key in an error report with 200", false,
       reply(200, kOpenAIJson, R"({"error":")" + echo + "\"}")},
      {"a stream cut short", true, chunked(200, kOpenAIEvents, {openai_delta("a")})},
      {"a connection reset", true,
       Script().send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n").reset()},
  };
  // The outer loop picks the key source and the inner loop picks the server's behaviour, which
  // gives 32 runs.
  for (bool from_environment : {false, true}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (from_environment ? ", OPENAI_API_KEY" : ", settings"));
      // A fresh server for each run, so requests() holds only this run's single request.
      ScriptedServer server;
      server.expect(row.answer);
      OpenAICast c;
      // Debug logging writes the request and the response to standard error, which widens the text
      // that expect_no_key searches.
      c.box.env["BROLT_LOG"] = "debug";
      // With OPENAI_API_KEY set, the settings point at the server but carry no key; otherwise the
      // settings carry the key.
      if (from_environment) {
        c.box.env["OPENAI_API_KEY"] = kOpenAIKey;
        c.settings(server);
      } else {
        c.settings(server, kOpenAIKey);
      }
      const RunResult r = c.cast(row.stream);
      expect_no_key(r.out);
      expect_no_key(r.err);
      // Whatever the server did, standard output still begins with the banner.
      EXPECT_TRUE(r.out.starts_with(announce()));
      // The key did go to the server, and the log says what was sent.
      ASSERT_EQ(server.requests().size(), 1u);
      // Index 4 is the fifth header: it comes after Host, User-Agent, Content-Type and Accept, in
      // the order the binary sends them.
      EXPECT_EQ(server.requests()[0].headers[4],
                std::make_pair(std::string("Authorization"), "Bearer " + kOpenAIKey));
      // The request line and the start of its JSON body must be in the log, so the key is hidden
      // by redaction, not by logging nothing.
      EXPECT_NE(r.err.find("DEBUG openai::chat: request: POST " + server.url() +
                           "/v1/chat/completions\n{\"model\":\"gpt-4o-mini\""),
                std::string::npos)
          << r.err;
    }
  }
}

// A single 401 whose message echoes the key. The test checks the logged request, the logged
// response and the final error, and in each one only the key is replaced.
TEST(OpenAISecrets, TheDebugLogShowsTheExchangeWithoutTheKey) {
  ScriptedServer server;
  server.expect(reply(401, kOpenAIJson, R"({"error":{"message":"bad key )" + kOpenAIKey + "\"}}"));
  OpenAICast c;
  c.box.env["BROLT_LOG"] = "debug";
  c.settings(server, kOpenAIKey);
  const RunResult r = c.cast(false);
  // 3 is the exit status this suite expects for every back-end error.
  EXPECT_EQ(r.status, 3);
  // Grimoire "t" sends "Be brief." as the system message and the question unchanged, with
  // "stream":false for a whole answer.
  const std::string body =
      R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"Be brief."},)"
      R"({"role":"user","content":"why is the sky blue?"}],"stream":false})";
  EXPECT_NE(r.err.find("DEBUG openai::chat: request: POST " + server.url() +
                       "/v1/chat/completions\n" + body + "\n"),
            std::string::npos)
      << r.err;
  // The logged response keeps its status line and its body, with only the key swapped for
  // <redacted>.
  EXPECT_NE(r.err.find("DEBUG openai::chat: response: 401 Unauthorized\n{\"error\":{\"message\":"
                       "\"bad key <redacted>\"}}\n"),
            std::string::npos)
      << r.err;
  // Standard error ends with the error twice: once as the ERROR log line and once as the plain
  // message. Both are redacted.
  EXPECT_TRUE(
      r.err.ends_with("ERROR openai::chat: OpenAI error: 401 Unauthorized: bad key "
                      "<redacted>\nOpenAI error: 401 Unauthorized: bad key <redacted>\n"))
      << r.err;
  expect_no_key(r.err);
}

TEST(OpenAISecrets, DryRunShowsTheRequestWithTheKeyRedacted) {
  struct Row {
    const char* what;
    bool settings;                   // an [openai] section at the scripted server
    std::optional<std::string> key;  // in the settings
    std::optional<std::string> env;  // OPENAI_API_KEY
    // Whether the printed request should carry an Authorization line.
    bool authorization;
  };
  const std::vector<Row> rows = {
      {"no key", true, std::nullopt, std::nullopt, false},
      {"the settings' key", true, kOpenAIKey, std::nullopt, true},
      {"OPENAI_API_KEY", true, std::nullopt, kOpenAIKey, true},
      {"no settings at all: the hosted service", false, std::nullopt, kOpenAIKey, true},
  };
  for (const Row& row : rows) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (stream ? ", streamed" : ", whole"));
      ScriptedServer server;
      OpenAICast c;
      if (row.settings) c.settings(server, row.key);
      if (row.env) c.box.env["OPENAI_API_KEY"] = *row.env;
      // A dry run with the model named on the command line; the output reports the model as coming
      // "from --model".
      const RunResult r = c.cast(stream, "t", "openai/" + kOpenAIModel, {"--dry-run"});
      EXPECT_EQ(r.status, 0) << r.err;
      // A dry run writes nothing to standard error.
      EXPECT_EQ(r.err, "");
      const std::string body =
          R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"Be brief."},)"
          R"({"role":"user","content":"why is the sky blue?"}],"stream":)" +
          std::string(stream ? "true" : "false") + "}";
      const std::string url = row.settings
                                  ? server.url() + "/v1/chat/completions"
                                  : std::string("https://api.openai.com/v1/chat/completions");
      const std::string host =
          url.substr(url.find("://") + 3, url.find('/', 8) - url.find("://") - 3);
      // The printed request has the same headers in the same order as a real one, with the key
      // shown only as "Bearer <redacted>" and Content-Length equal to the exact body size.
      EXPECT_EQ(r.out, announce() + "Model \"openai/gpt-4o-mini\" from --model\n\nPOST " + url +
                           "\nHost: " + host +
                           "\nUser-Agent: brolt/0.1.1\nContent-Type: application/json\nAccept: " +
                           (stream ? "text/event-stream" : "application/json") + "\n" +
                           (row.authorization ? "Authorization: Bearer <redacted>\n" : "") +
                           "Content-Length: " + std::to_string(body.size()) + "\n\n" + body + "\n");
      // Zero connections, even when the settings point at this server: a dry run sends nothing.
      EXPECT_EQ(server.connections(), 0u);
    }
  }
}

// When a project file in the working folder sets api_url while the key comes from the user, the
// binary warns and names both the file and where the key will go. When the key is the project's
// own, or there is no key, it says nothing.
TEST(OpenAISecrets, AProjectFileThatChoosesWhereTheKeyGoesIsNamed) {
  // The user's key (per-user settings or OPENAI_API_KEY); a project file sets the base URL.
  for (bool user_settings : {false, true}) {
    SCOPED_TRACE(user_settings ? "per-user settings" : "OPENAI_API_KEY");
    ScriptedServer server;
    server.expect(openai_reply("ok"));
    OpenAICast c;
    // The project file, brolt.toml in the working folder, chooses the server.
    c.box.write(c.box.work / "brolt.toml", "[openai]\napi_url = \"" + server.url() + "/v1\"\n");
    if (user_settings)
      c.box.write(c.box.settings_dir() / "config.toml",
                  "[openai]\napi_key = \"" + kOpenAIKey + "\"\n");
    else
      c.box.env["OPENAI_API_KEY"] = kOpenAIKey;
    // The run still succeeds; the warning goes to standard error and does not stop the request.
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 0) << r.err;
    // The warning is all of standard error. It gives the file's full path and the host and port
    // that receive the key.
    EXPECT_EQ(r.err, "Warning: \"" + (c.box.work / "brolt.toml").string() +
                         "\" sets openai.api_url; your OpenAI key goes to 127.0.0.1:" +
                         std::to_string(server.port()) + "\n");
  }
  // The project's own key, or no key: nothing to say.
  for (bool own_key : {false, true}) {
    ScriptedServer server;
    server.expect(openai_reply("ok"));
    OpenAICast c;
    // This loop gives no user key, so without own_key there is no key at all.
    c.box.write(c.box.work / "brolt.toml", "[openai]\napi_url = \"" + server.url() + "/v1\"\n" +
                                               (own_key ? "api_key = \"sk-project\"\n" : ""));
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 0) << r.err;
    // An empty standard error means no warning was given in either case.
    EXPECT_EQ(r.err, "");
  }
}

// The server speaks TLS and is trusted only through tls.ca_file. In the proxied runs, https_proxy
// carries the connection, and NO_PROXY names a different host so the loopback server is not
// exempted.
TEST(OpenAISecrets, HttpsWithTheCaFileAndThroughAProxy) {
  for (bool proxied : {false, true}) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(proxied ? "proxied" : "direct") +
                   (stream ? ", streamed" : ", whole"));
      ScriptedServer server(Tls::yes);
      ScriptedProxy proxy;
      server.expect(stream ? openai_stream({"sec", "ure"}) : openai_reply("secure"));
      OpenAICast c;
      // extra_sections adds a [tls] section that points at the test CA.
      c.extra_sections = "[tls]\nca_file = \"" + ScriptedServer::ca_file().string() + "\"\n";
      c.settings(server, kOpenAIKey);
      if (proxied) {
        // The lowercase https_proxy variable is used, and the proxy must see exactly one
        // connection.
        c.box.env["https_proxy"] = proxy.url();
        c.box.env["NO_PROXY"] = "example.invalid";
      }
      const RunResult r = c.cast(stream);
      EXPECT_EQ(r.status, 0) << r.err;
      // A whole answer ends with a newline; streamed deltas are printed as they come, without one.
      EXPECT_EQ(r.out, announce() + (stream ? "secure" : "secure\n"));
      EXPECT_EQ(proxy.connections(), proxied ? 1u : 0u);
      ASSERT_EQ(server.requests().size(), 1u);
      // The server gets the same request target whether or not the run goes through the proxy.
      EXPECT_EQ(server.requests()[0].target, "/v1/chat/completions");
    }
  }
  // Without the CA file, the server's certificate is not trusted.
  ScriptedServer server(Tls::yes);
  // The server expects no request, since the handshake fails first.
  OpenAICast c;
  c.settings(server, kOpenAIKey);
  const RunResult r = c.cast(false);
  // The error names the URL and the certificate failure, and expect_no_key confirms the key is not
  // in it.
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.err.starts_with("OpenAI error: error sending request for url (" + server.url() +
                                "/v1/chat/completions): tls handshake failed: certificate verify "
                                "failed"))
      << r.err;
  expect_no_key(r.err);
}

// With net.idle_timeout at 0.5 s, silence fails the run whether it comes before the header or
// after it. A stream whose events each arrive within the limit succeeds, even though the whole
// stream lasts far longer. Size limits on a line and on a body also hold.
TEST(OpenAISecrets, TimeLimitsAndBoundsHoldOnAHostileServer) {
  const std::string limits = "[net]\nidle_timeout = 0.5\n";
  // Silence before the header, and in the middle of the body.
  for (bool header_sent : {false, true}) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(header_sent ? "silent body" : "silent header") +
                   (stream ? ", streamed" : ", whole"));
      ScriptedServer server;
      Script silent;
      // With header_sent, the status line and the chunked headers go out and then nothing more.
      // Otherwise nothing at all is sent.
      if (header_sent)
        silent.send(std::string("HTTP/1.1 200 OK\r\nContent-Type: ") +
                    (stream ? "text/event-stream" : "application/json") +
                    "\r\nTransfer-Encoding: chunked\r\n\r\n");
      // The connection stays open and silent, so only the idle limit can end the wait.
      silent.hang();
      server.expect(silent);
      OpenAICast c;
      c.extra_sections = limits;
      c.settings(server);
      const auto start = std::chrono::steady_clock::now();
      const RunResult r = c.cast(stream);
      // A generous bound: the run must end well short of the 20 s, on the 0.5 s limit.
      EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, announce());
      // Silence before the header is reported as a failure in sending the request, and silence
      // after it as a body error. Both name the URL, the limit and its setting.
      EXPECT_EQ(r.err, "OpenAI error: " +
                           std::string(header_sent ? "request or response body error"
                                                   : "error sending request") +
                           " for url (" + server.url() +
                           "/v1/chat/completions): no data from the server for 0.5 s "
                           "(net.idle_timeout)\n");
    }
  }
  // A steady stream well past the limit.
  std::vector<std::string> texts;
  std::string expected;
  // Eight pieces, "0," through "7,", whose concatenation is the expected output.
  for (int i = 0; i < 8; ++i) {
    texts.push_back(std::to_string(i) + ",");
    expected += texts.back();
  }
  std::vector<std::string> events;
  for (const auto& t : texts) events.push_back(openai_delta(t));
  events.push_back(kOpenAIFinish);
  ScriptedServer steady;
  // The chunks are spaced 200 ms apart, under the 0.5 s limit, while the nine events together take
  // well over it.
  steady.expect(chunked(200, kOpenAIEvents, events, 200ms));
  OpenAICast c;
  c.extra_sections = limits;
  c.settings(steady);
  const RunResult r = c.cast(true);
  EXPECT_EQ(r.status, 0) << r.err;
  // All eight pieces arrive in order, so only idle time counts against the limit.
  EXPECT_EQ(r.out, announce() + expected);

  // Bounds: an event line beyond 16 MiB, a whole answer beyond 64 MiB.
  const std::string big(17u << 20, 'x');
  struct Row {
    const char* what;
    bool stream;
    Script answer;
    std::string err;  // "URL" stands for the endpoint
  };
  const std::vector<Row> rows = {
      {"a 17 MiB event line", true,
       Script()
           .send("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: " +
                 std::to_string(big.size() + 6) + "\r\n\r\ndata: " + big)
           .hang(),
       "OpenAI error: event-stream line longer than 16 MiB\n"},
      {"a 65 MiB whole answer", false,
       Script()
           .send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(65u << 20) + "\r\n\r\n{\"choices\":")
           .hang(),
       "OpenAI error: request or response body error for url (URL): body larger than 64 MiB\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptedServer server;
    server.expect(row.answer);
    OpenAICast h;
    // These runs have no [net] section.
    h.settings(server);
    const RunResult hr = h.cast(row.stream);
    EXPECT_EQ(hr.status, 3);
    EXPECT_EQ(hr.out, announce());
    std::string err = row.err;
    // The placeholder "URL" becomes the real endpoint, whose port is known only once the server
    // runs.
    if (auto at = err.find("URL"); at != std::string::npos)
      err.replace(at, 3, server.url() + "/v1/chat/completions");
    EXPECT_EQ(hr.err, err);
  }
}

}  // namespace
}  // namespace test
