// The Ollama back end through the built binary, against the scripted loopback server.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "e2e/ollama_cast.hpp"

namespace test {
namespace {

using nlohmann::json;

// Every run prints this announcement for grimoire "t" on stdout before any answer, and a fatal
// failure leaves stdout holding exactly it, so most tests compare `r.out` against it as a prefix
// or as the whole.
const std::string kAnnounce = announcement("t");
// The streamed request body for model "m". The arguments are already JSON texts: the prompt is the
// cast's words joined by spaces, and the system prompt is the trimmed "Be brief.". The Https test
// expects this body exactly.
const std::string kSentBody =
    request_body(R"("m")", R"("why is the sky blue?")", R"("Be brief.")", true);

// Reads and parses the recorded samples again on each call. The tests here read the keys
// "generate_non_streamed", "generate_streamed" and "generate_stream_error_midstream".
json vectors() { return json::parse(read_file(vector_path("ollama.json"))); }

// Built through nlohmann so that `text` is JSON-escaped. The object's keys come out sorted
// (created_at, done, model, response), and the dump always ends with "\n", so each record is one
// NDJSON line. The byte offsets used by the splitting tests below depend on that layout.
std::string record(const std::string& text, bool done = false) {
  json r = {
      {"model", "m"}, {"created_at", "2024-01-01T00:00:00Z"}, {"response", text}, {"done", done}};
  return r.dump() + "\n";
}

/// `body` as chunks of at most `size` bytes.
std::vector<std::string> pieces(const std::string& body, std::size_t size) {
  // For example, a 250-byte body with size 100 gives pieces of 100, 100 and 50 bytes. An empty
  // body gives no pieces, and size must not be zero, or the loop never advances.
  std::vector<std::string> out;
  for (std::size_t at = 0; at < body.size(); at += size) out.push_back(body.substr(at, size));
  return out;
}

// Each mode must send exactly one POST to /api/generate carrying only the two headers HTTP needs,
// in that order, and the exact body. Only the whole answer gets a trailing line feed on stdout.
TEST(OllamaEndToEnd, RequestBytesWholeAndStreamed) {
  for (bool stream : {true, false}) {
    ScriptedServer server;
    // A streamed cast is answered with chunked NDJSON, a whole one with a plain JSON body. Each
    // holds a single record marked done.
    server.expect(stream ? chunked(200, kNdjson, {record("ok", true)})
                         : reply(200, kJson, record("ok", true)));
    OllamaCast c;
    c.settings(server);
    const RunResult r = c.cast(stream);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const Exchange& x = requests[0];
    // Rebuilt for each mode, because the body's "stream" member follows the mode.
    const std::string body =
        request_body(R"("m")", R"("why is the sky blue?")", R"("Be brief.")", stream);
    EXPECT_EQ(x.method, "POST");
    EXPECT_EQ(x.target, "/api/generate");
    // Nothing of our own: only what HTTP needs.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Host", "127.0.0.1:" + std::to_string(server.port())},
        {"Content-Length", std::to_string(body.size())}};
    // A vector comparison, so any extra header or a different order fails the test.
    EXPECT_EQ(x.headers, headers);
    EXPECT_EQ(x.body, body);
    EXPECT_EQ(r.out, kAnnounce + (stream ? "ok" : "ok\n"));
    EXPECT_EQ(r.err, "");
  }
}

// The endpoint's "api/generate" is joined to the URL's path as written. "" and "/" both give
// "/api/generate", and "/ollama/" gives "/ollama/api/generate". "/ollama" has no trailing slash,
// so the join gives "/ollamaapi/generate". The scheme is also written in capitals in these cases.
TEST(OllamaEndToEnd, EndpointPathFollowsTheBaseUrl) {
  struct Case {
    std::string path;    // written after the authority in api_url
    std::string target;  // the request target the server sees
  };
  const std::vector<Case> cases = {{"", "/api/generate"},
                                   {"/", "/api/generate"},
                                   {"/ollama", "/ollamaapi/generate"},
                                   {"/ollama/", "/ollama/api/generate"}};
  for (const Case& k : cases) {
    ScriptedServer server;
    server.expect(reply(200, kJson, record("x", true)));
    OllamaCast c;
    // The port written in the URL is replaced by api_port.
    c.settings("HTTP://127.0.0.1:1" + k.path, server.port());
    // Whole mode only, with one request per case, so the request target is all that is checked.
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 0) << k.path << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << k.path;
    EXPECT_EQ(requests[0].target, k.target);
  }
}

TEST(OllamaEndToEnd, WholeAnswersFromTheRecordedReplies) {
  const json all = vectors();
  // Each recorded whole reply is sent as is. The answer's text must reach stdout followed by one
  // line feed, with nothing on stderr.
  for (const auto& v : all["generate_non_streamed"]) {
    ScriptedServer server;
    server.expect(reply(200, kJson, v["body_text"].get<std::string>()));
    OllamaCast c;
    c.settings(server);
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 0) << v["name"] << r.err;
    EXPECT_EQ(r.out, kAnnounce + v["expected_text"].get<std::string>() + "\n") << v["name"];
    EXPECT_EQ(r.err, "") << v["name"];
  }
}

TEST(OllamaEndToEnd, StreamedAnswersFromTheRecordedStreams) {
  const json all = vectors();
  for (const auto& v : all["generate_streamed"]) {
    const std::string body = v["body_text"].get<std::string>();
    // One record per chunk, the whole body in one chunk, and one byte per chunk.
    std::vector<std::string> lines;
    // Cuts the body after each line feed and keeps the line feed in the line. If no line feed
    // remains, the last line runs to the end of the body.
    for (std::size_t at = 0; at < body.size();) {
      std::size_t lf = body.find('\n', at);
      lf = lf == std::string::npos ? body.size() : lf + 1;
      lines.push_back(body.substr(at, lf - at));
      at = lf;
    }
    // Each split of the same body runs against a fresh server and sandbox and must give the same
    // stdout. In streamed mode no line feed is added after the text.
    for (const auto& split : {lines, std::vector<std::string>{body}, pieces(body, 1)}) {
      ScriptedServer server;
      server.expect(chunked(200, kNdjson, split));
      OllamaCast c;
      c.settings(server);
      const RunResult r = c.cast(true);
      EXPECT_EQ(r.status, 0) << v["name"] << r.err;
      EXPECT_EQ(r.out, kAnnounce + v["expected_text"].get<std::string>()) << v["name"];
      EXPECT_EQ(r.err, "") << v["name"];
    }
  }
}

TEST(OllamaEndToEnd, StreamedFragmentsAreWrittenRawAndInOrder) {
  ScriptedServer server;
  // Two records in one piece, a record split over two pieces, an empty final text.
  server.expect(chunked(200, kNdjson,
                        {record("Hel") + record("lo"), record(", wor").substr(0, 10),
                         record(", wor").substr(10) + record("ld\n"), record("", true)}));
  OllamaCast c;
  c.settings(server);
  const RunResult r = c.cast(true);
  EXPECT_EQ(r.status, 0) << r.err;
  // The "\n" comes from the text "ld\n" itself, decoded from its JSON escape. In streamed mode
  // nothing is appended.
  EXPECT_EQ(r.out, kAnnounce + "Hello, world\n");
  EXPECT_EQ(r.err, "");
}

TEST(OllamaEndToEnd, UnreadableStreamedValuesAreSkippedSilently) {
  // Written by hand, because nlohmann's dump throws on invalid UTF-8 and record() could not build
  // it.
  const std::string bad_utf8 = R"({"model":"m","created_at":"c","response":")" +
                               std::string("\xff\xfe") + R"(","done":false})" + "\n";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  // Every case wraps one bad spot between the texts "a" and "b". Passing requires stdout to be
  // "ab", stderr to be empty and the status to be 0, so the bad value is skipped without a word.
  // The cases are a blank line, CRLF endings and a final record lacking its line feed.
  const std::vector<Case> cases = {
      {"invalid UTF-8 in a record", {record("a"), bad_utf8, record("b", true)}},
      {"garbage lines between records",
       {record("a") + "garbage\n{\"x\":\n", "]]\n" + record("b", true)}},
      {"a record missing a member",
       {record("a"),
        R"({"model":"m","done":false})"
        "\n",
        record("b", true)}},
      {"a duplicate member",
       {record("a"),
        R"({"model":"m","created_at":"c","response":"x","response":"y","done":false})"
        "\n",
        record("b", true)}},
      {"blank lines and CRLF",
       {"\r\n" + record("a").substr(0, record("a").size() - 1) + "\r\n\n", record("b", true)}},
      {"a last record without a line feed",
       {record("a"), record("b", true).substr(0, record("b", true).size() - 1)}},
  };
  for (const Case& k : cases) {
    ScriptedServer server;
    server.expect(chunked(200, kNdjson, k.pieces));
    OllamaCast c;
    c.settings(server);
    const RunResult r = c.cast(true);
    EXPECT_EQ(r.status, 0) << k.name << r.err;
    EXPECT_EQ(r.out, kAnnounce + "ab") << k.name;
    EXPECT_EQ(r.err, "") << k.name;
  }
}

TEST(OllamaEndToEnd, AFiveMegabyteRecord) {
  // 5 MiB of 'x', which is 5,242,880 bytes of text in one record.
  const std::string big(5 * 1024 * 1024, 'x');
  const std::string body = record("<") + record(big) + record(">", true);
  for (bool stream : {true, false}) {
    ScriptedServer server;
    // Streamed, the whole body goes out in 100,000-byte chunks, so the big record spans more than
    // fifty of them. Whole, the reply is a single record holding only the big text.
    server.expect(stream ? chunked(200, kNdjson, pieces(body, 100'000))
                         : reply(200, kJson, record(big, true)));
    OllamaCast c;
    c.settings(server);
    const RunResult r = c.cast(stream);
    EXPECT_EQ(r.status, 0) << r.err;
    // EXPECT_TRUE instead of EXPECT_EQ, so that a failure reports only the size of stdout and not
    // megabytes of it.
    EXPECT_TRUE(r.out == kAnnounce + (stream ? "<" + big + ">" : big + "\n"))
        << "stdout of " << r.out.size() << " bytes";
  }
}

TEST(OllamaEndToEnd, FailuresAreFatalInBothModes) {
  const std::string not_found = R"({"error":"model 'm' not found"})";
  struct Case {
    const char* name;
    Script script;
    std::string err;  // the whole of stderr; ending in "..." means "starts with"
  };
  // A 404 or 500 body is printed after the prefix as it came. Script{}.close() drops the
  // connection before any answer, and its message is checked only as a prefix ending in a line
  // feed.
  const std::vector<Case> cases = {
      {"404 with a body", reply(404, kJson, not_found), "Ollama error: " + not_found + "\n"},
      {"500 with a plain body", reply(500, {{"Content-Type", "text/plain"}}, "boom"),
       "Ollama error: boom\n"},
      {"connection closed before an answer", Script{}.close(),
       "Ollama error: error sending request..."},
  };
  for (bool stream : {true, false}) {
    for (const Case& k : cases) {
      ScriptedServer server;
      server.expect(k.script);
      OllamaCast c;
      c.settings(server);
      const RunResult r = c.cast(stream);
      EXPECT_EQ(r.status, 3) << k.name;
      EXPECT_EQ(r.out, kAnnounce) << k.name;
      // A case whose `err` ends in "..." is matched by its text before the dots. The message must
      // still end with a line feed.
      if (k.err.ends_with("...")) {
        EXPECT_TRUE(r.err.starts_with(k.err.substr(0, k.err.size() - 3)))
            << k.name << ": " << r.err;
        EXPECT_TRUE(r.err.ends_with("\n")) << k.name;
      } else {
        EXPECT_EQ(r.err, k.err) << k.name;
      }
    }
  }
}

TEST(OllamaEndToEnd, RefusedConnectionIsFatalInBothModes) {
  for (bool stream : {true, false}) {
    OllamaCast c;
    // closed_port() returns the port of a server that is already gone, so the connection is
    // refused. The message must name the URL it was sending to.
    c.settings("http://127.0.0.1", closed_port());
    const RunResult r = c.cast(stream);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_TRUE(r.err.starts_with("Ollama error: error sending request for url (http://127.0.0.1:"))
        << r.err;
  }
}

TEST(OllamaEndToEnd, UnreadableWholeAnswerIsFatal) {
  struct Case {
    const char* name;
    std::string body;
    std::string err;
  };
  // Whole mode only. "two values" holds two records back to back in one body, which the whole
  // reader rejects as trailing text. An error object in a 200 body is reported by its message.
  const std::vector<Case> cases = {
      {"missing response", R"({"model":"m","created_at":"c","done":true})",
       "Ollama error: Invalid response: missing member \"response\"\n"},
      {"two values", record("a", true) + record("b", true),
       "Ollama error: Invalid response: trailing text after the value\n"},
      {"the server's error report", R"({"error":"out of memory"})",
       "Ollama error: out of memory\n"},
  };
  for (const Case& k : cases) {
    ScriptedServer server;
    server.expect(reply(200, kJson, k.body));
    OllamaCast c;
    c.settings(server);
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 3) << k.name;
    EXPECT_EQ(r.out, kAnnounce) << k.name;
    EXPECT_EQ(r.err, k.err) << k.name;
  }
}

TEST(OllamaEndToEnd, StreamCutMidwayKeepsWhatArrived) {
  ScriptedServer server;
  // The chunk size line "1f" is hex for 31, matching substr(0, 31): the first 31 bytes of the
  // record, cut inside its created_at value. The connection is then reset, so no record is
  // complete and nothing is printed.
  server.expect(Script{}
                    .send("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n")
                    .send("1f\r\n" + record("one").substr(0, 31) + "\r\n")
                    .pause(std::chrono::milliseconds(20))
                    .reset());
  OllamaCast c;
  c.settings(server);
  const RunResult r = c.cast(true);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kAnnounce);
  EXPECT_TRUE(r.err.starts_with("Ollama error: Failed to read response: ")) << r.err;
}

TEST(OllamaEndToEnd, StreamCutAfterWholeRecords) {
  ScriptedServer server;
  const std::string piece = record("one") + record("two");
  char size[16];
  // The chunk size line must give the piece's length in hex. %zx writes the size_t that way.
  std::snprintf(size, sizeof size, "%zx", piece.size());
  // Two whole records arrive in one chunk, and then the connection closes without the final
  // zero-length chunk. What was already printed stays on stdout, yet the status is still 3.
  server.expect(Script{}
                    .send("HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n" +
                          std::string(size) + "\r\n" + piece + "\r\n")
                    .pause(std::chrono::milliseconds(20))
                    .close());
  OllamaCast c;
  c.settings(server);
  const RunResult r = c.cast(true);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kAnnounce + "onetwo");
  EXPECT_TRUE(r.err.starts_with("Ollama error: Failed to read response: ")) << r.err;
}

TEST(OllamaEndToEnd, ServerErrorInTheMiddleOfAStream) {
  const auto v = vectors()["generate_stream_error_midstream"];
  std::vector<std::string> lines;
  // The sample's lines are stored without line feeds, so one is added to each to make NDJSON.
  for (const auto& line : v["lines"]) lines.push_back(line.get<std::string>() + "\n");
  ScriptedServer server;
  server.expect(chunked(200, kNdjson, lines));
  OllamaCast c;
  c.settings(server);
  const RunResult r = c.cast(true);
  EXPECT_EQ(r.status, 3);
  // The text received before the error record stays on stdout, and stderr holds only the prefixed
  // error.
  EXPECT_EQ(r.out, kAnnounce + v["expected_text_before_error"].get<std::string>());
  EXPECT_EQ(r.err, "Ollama error: " + v["expected_error"].get<std::string>() + "\n");
}

TEST(OllamaEndToEnd, BaseUrlThatCannotBeUsedIsFatalBeforeSending) {
  // None of these can be used: no scheme, host and port alone, empty, and a file URL. The server
  // exists only to supply a port and count connections.
  for (const char* base : {"localhost", "localhost:11434", "", "file:///tmp"}) {
    for (bool stream : {true, false}) {
      ScriptedServer server;
      OllamaCast c;
      c.settings(base, server.port());
      const RunResult r = c.cast(stream);
      EXPECT_EQ(r.status, 3) << base;
      EXPECT_EQ(r.out, kAnnounce) << base;
      EXPECT_FALSE(r.err.empty()) << base;
      // This failure is reported before the back end is reached, so the message must not carry the
      // back end's prefix, and no connection may be made.
      EXPECT_FALSE(r.err.starts_with("Ollama error")) << base << ": " << r.err;
      EXPECT_EQ(server.connections(), 0u) << base;
    }
  }
}

TEST(OllamaEndToEnd, Https) {
  ScriptedServer server(Tls::yes);
  server.expect(chunked(200, kNdjson, {record("secure"), record("", true)}));
  OllamaCast c;
  c.settings(server);
  // The server's CA is trusted through SSL_CERT_FILE only.
  c.box.env["SSL_CERT_FILE"] = ScriptedServer::ca_file().string();
  const RunResult r = c.cast(true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnnounce + "secure");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, kSentBody);
}

TEST(OllamaEndToEnd, UntrustedCertificateFails) {
  for (bool stream : {true, false}) {
    ScriptedServer server(Tls::yes);
    server.expect(chunked(200, kNdjson, {record("never")}));
    OllamaCast c;
    c.settings(server);
    // Both point at paths the test never creates, so no CA is available. Since the handshake fails
    // first, the server must record no request.
    c.box.env["SSL_CERT_FILE"] = (c.box.root / "no-such-bundle.pem").string();
    c.box.env["SSL_CERT_DIR"] = (c.box.root / "no-such-dir").string();
    const RunResult r = c.cast(stream);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_TRUE(r.err.starts_with("Ollama error: error sending request")) << r.err;
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(OllamaEndToEnd, StdoutClosedIsFatalWithoutHanging) {
  for (bool stream : {true, false}) {
    ScriptedServer server;
    server.expect(chunked(200, kNdjson, {record("a"), record("b")}, std::chrono::milliseconds(5)));
    OllamaCast c;
    c.settings(server);
    RunOptions options;
    options.stdout_closed = true;
    options.timeout = std::chrono::seconds(20);
    // Built by hand so the RunOptions apply, with the prompt "hi".
    std::vector<std::string> args = {
        "cast", "-n", "t", "-m", "ollama/m", "--stream", stream ? "true" : "false", "hi"};
    const RunResult r = c.box.run(args, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.err.empty());
    // The failure is in writing stdout, so the message must not come from the back end.
    EXPECT_EQ(r.err.find("Ollama"), std::string::npos) << r.err;  // it is the output that failed
  }
}

TEST(OllamaEndToEnd, ReaderGoneInTheMiddleOfAStream) {
  // `brolt cast ... | head -c 10`: head leaves after the announcement, the next text fails.
  ScriptedServer server;
  // 50 records, with a 20 ms interval passed to chunked, so text is still arriving after head has
  // left.
  std::vector<std::string> records;
  for (int i = 0; i < 50; ++i) records.push_back(record("text " + std::to_string(i) + " "));
  server.expect(chunked(200, kNdjson, records, std::chrono::milliseconds(20)));
  OllamaCast c;
  c.settings(server);
  RunOptions options;
  options.cwd = c.box.work;
  options.timeout = std::chrono::seconds(30);
  // The binary path is single-quoted for bash. PIPESTATUS[0] is the exit status of brolt, not of
  // head, and it is echoed to stderr after a space.
  const std::string script = "'" + brolt_binary().string() +
                             "' cast -n t -m ollama/m hi | head -c 10; "
                             "echo \" ${PIPESTATUS[0]}\" >&2";
  const RunResult r = run_process("/bin/bash", {"-c", script}, c.box.env, options);
  EXPECT_FALSE(r.timed_out);
  // head -c 10 keeps only the first 10 bytes of the announcement.
  EXPECT_EQ(r.out, kAnnounce.substr(0, 10));
  // brolt's own status is the last thing on stderr, after its message about the output.
  EXPECT_TRUE(r.err.ends_with(" 3\n")) << r.err;
  // More than the " 3\n" that bash appends, so brolt itself wrote a message before exiting.
  EXPECT_GT(r.err.size(), 4u) << r.err;
  EXPECT_EQ(r.err.find("Ollama"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace test
