// The GigaChat back end through the built binary, against a scripted loopback service (token
// endpoint and chat endpoint on one HTTPS server trusted through SSL_CERT_FILE). Every run is
// also checked for the credential and the access token: neither may reach stdout or stderr.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "support/sandbox.hpp"
#include "support/server.hpp"

namespace test {
namespace {

using nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

const std::string kCredential = "Q3MoTP1ibTcfVBZqJ3ZhxV3kjxVuRW62bOZt";
const std::string kAccess = "eyJ-giga-access-t0ken.s3cret";
const std::string kInput = "why is the sky blue?";
const std::string kNoGiga =
    "You should provide GigaChat configuration in the config file. See help -h or --help.\n";
const Headers kJson = {{"Content-Type", "application/json"}};
const Headers kEventStream = {{"Content-Type", "text/event-stream"}};

/// The test grimoires: every combination of an empty and a non-empty prompt.
const std::vector<std::pair<std::string, std::string>> kGrimoires = {
    {"none", "---\ntitle: None\n---\n[//]: # (SYSTEM)\n[//]: # (USER)\n"},
    {"sys", "---\ntitle: Sys\n---\n[//]: # (SYSTEM)\nBe brief.\n[//]: # (USER)\n"},
    {"usr", "---\ntitle: Usr\n---\n[//]: # (SYSTEM)\n[//]: # (USER)\nTranslate:\n"},
    {"both", "---\ntitle: Both\n---\n[//]: # (SYSTEM)\nBe brief.\n[//]: # (USER)\nTranslate:\n"},
};

// Parses the recorded samples in gigachat.json on every call; the tests index its
// "chat_completion", "chat_completion_stream" and "token_errors" entries, so each of those must be
// present.
json vectors() { return json::parse(read_file(vector_path("gigachat.json"))); }

// The line brolt writes first on every cast, and the one every expected stdout begins with; for
// example announcement("none") gives `Active Grimoire: "none" \n\n`, with the space before the two
// line feeds.
std::string announcement(const std::string& name) {
  return "Active Grimoire: \"" + name + "\" \n\n";
}

// Hands out kAccess unless told otherwise; TokenRefusedMeansNoChatRequest also queues one as a
// second script that only a chat request would consume.
Script token_reply(const std::string& token = kAccess) {
  return reply(200, kJson, R"({"access_token":")" + token + R"(","expires_at":4102444800000})");
}

/// A whole answer with one choice.
std::string completion(const std::string& message, std::int64_t total_tokens) {
  // `message` is spliced in raw, so it must already be a JSON object; total_tokens becomes the
  // "Used tokens" figure, for example 57 gives "Used tokens: 57".
  return R"({"choices":[{"message":)" + message +
         R"(,"index":0,"finish_reason":"stop"}],"created":1,"model":"GigaChat:2",)"
         R"("object":"chat.completion","usage":{"prompt_tokens":1,"completion_tokens":2,)"
         R"("total_tokens":)" +
         std::to_string(total_tokens) + "}}";
}

/// One chunk whose choices carry `texts`, as an event.
std::string event(const std::vector<std::string>& texts) {
  // Built through nlohmann so each text is escaped, with indexes 0, 1, … in order; an empty
  // `texts` gives "choices":[], which the streamed cases expect to add nothing to the output.
  json choices = json::array();
  for (std::size_t i = 0; i < texts.size(); ++i)
    choices.push_back({{"delta", {{"content", texts[i]}, {"role", "assistant"}}}, {"index", i}});
  json chunk = {
      {"choices", choices}, {"created", 1}, {"model", "m"}, {"object", "chat.completion"}};
  // The "data: " prefix and the blank line after the payload frame one event; a sample missing
  // that last blank line ends the stream on a failure.
  return "data: " + chunk.dump() + "\n\n";
}
// The end marker; a stream closed without it makes brolt exit with status 1.
const std::string kDone = "data: [DONE]\n\n";

// Each event goes to chunked with a 5 ms spacing, so the pieces are not all sent at once.
Script stream_reply(const std::vector<std::string>& events) {
  return chunked(200, kEventStream, events, std::chrono::milliseconds{5});
}

/// A sandbox with the store, the test grimoires, a TLS service and settings aimed at it.
struct GigaCast {
  Sandbox box;
  // The TLS service; the constructor body runs after it is built, so settings() can read its URL
  // there.
  ScriptedServer server{Tls::yes};

  GigaCast() {
    box.make_store();
    for (const auto& [name, text] : kGrimoires) box.write(box.store() / (name + ".md"), text);
    // The binary trusts the test service's certificate only through this variable;
    // UntrustedCertificateFailsCleanly erases it to see the handshake fail.
    box.env["SSL_CERT_FILE"] = ScriptedServer::ca_file().string();
    // The default [giga] section, holding the test credential; tests needing other lines call
    // settings again.
    settings("auth_token = \"" + kCredential + "\"\n");
  }
  /// brolt.toml's [giga] section: `lines`, then the two endpoints on the test service.
  void settings(const std::string& lines) {
    // The endpoints always follow `lines`, so `lines` must end in a line feed; tokens are asked at
    // /api/v2/oauth and chats at /api/v1/chat/completions, the targets the request checks expect.
    box.write(box.work / "brolt.toml", "[giga]\n" + lines + "auth_url = \"" + server.url() +
                                           "/api/v2/oauth\"\napi_base_url = \"" + server.url() +
                                           "/api/v1\"\n");
  }

  /// Runs brolt and checks that no secret reached the terminal.
  RunResult run(const std::vector<std::string>& args) const {
    RunResult r = box.run(args);
    // Both streams are searched together, so a secret written to either one fails the test.
    expect_no_secrets(r.out + r.err);
    return r;
  }
  /// The same with standard error sent into standard output, to see how they interleave.
  RunResult run_merged(const std::vector<std::string>& args) const {
    // `exec` replaces the shell so the exit status is brolt's, "$0" is the binary path and "$@"
    // the arguments; `2>&1` sends stderr into the same pipe, keeping the order of writes in r.out.
    std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" 2>&1", brolt_binary().string()};
    sh.insert(sh.end(), args.begin(), args.end());
    RunOptions options;
    // brolt is run from the work folder, where brolt.toml is written.
    options.cwd = box.work;
    RunResult r = run_process("/bin/sh", sh, box.env, options);
    expect_no_secrets(r.out + r.err);
    return r;
  }
  static void expect_no_secrets(const std::string& shown) {
    EXPECT_EQ(shown.find(kCredential), std::string::npos) << shown;
    EXPECT_EQ(shown.find(kAccess), std::string::npos) << shown;
  }

  /// brolt cast -n NAME -m giga --stream true|false why is the sky blue?
  static std::vector<std::string> args(bool stream, const std::string& name = "none") {
    // The last five words join with spaces into kInput, which chat_body and the expected User
    // lines spell out whole.
    return {"cast", "-n", name,  "-m",  "giga", "--stream", stream ? "true" : "false",
            "why",  "is", "the", "sky", "blue?"};
  }
  RunResult cast(bool stream, const std::string& name = "none") const {
    return run(args(stream, name));
  }
};

/// The request body for `name`'s grimoire.
std::string chat_body(const std::string& name, bool stream) {
  // Only "sys" and "both" have a system prompt, and only "usr" and "both" a user prompt, matching
  // kGrimoires.
  const bool sys = name == "sys" || name == "both";
  const bool usr = name == "usr" || name == "both";
  std::string body = R"({"model":"GigaChat:latest","messages":[)";
  if (sys) body += R"({"role":"system","content":"Be brief."},)";
  body += R"({"role":"user","content":")";
  // The \n here are JSON escapes in the raw string; the user prompt is joined to the input by a
  // blank line, so "usr" sends "Translate:\n\nwhy is the sky blue?".
  body += usr ? R"(Translate:\n\nwhy is the sky blue?"})" : R"(why is the sky blue?"})";
  body += "]";
  // The stream key appears only when streamed and comes last; the body is compared byte for byte,
  // so key order matters.
  if (stream) body += R"(,"stream":true)";
  return body + "}";
}

// Checks the token request exactly: method, target, form body and all six headers in their order.
void expect_token_request(const Exchange& x, const ScriptedServer& server,
                          const std::string& credential = kCredential,
                          const std::string& scope = "GIGACHAT_API_PERS") {
  EXPECT_EQ(x.method, "POST");
  EXPECT_EQ(x.target, "/api/v2/oauth");
  const std::string body = "scope=" + scope;
  EXPECT_EQ(x.body, body);
  // ASSERT stops here, so the header indexing below never reads past the end.
  ASSERT_EQ(x.headers.size(), 6u) << x.raw;
  EXPECT_EQ(x.headers[0], (std::pair<std::string, std::string>{
                              "Host", "localhost:" + std::to_string(server.port())}));
  EXPECT_EQ(x.headers[1], (std::pair<std::string, std::string>{"User-Agent", "brolt/0.1.1"}));
  EXPECT_EQ(x.headers[2].first, "RqUID");
  // RqUID changes each run, so only its shape is checked: a lowercase version-4 UUID whose fourth
  // group starts with 8, 9, a or b.
  static const std::regex uuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(x.headers[2].second, uuid)) << x.headers[2].second;
  // Content-Length counts the whole form body; with the default scope "scope=GIGACHAT_API_PERS" is
  // 6 + 17 = 23 bytes.
  const Headers rest = {{"Content-Type", "application/x-www-form-urlencoded"},
                        {"Authorization", "Basic " + credential},
                        {"Content-Length", std::to_string(body.size())}};
  EXPECT_EQ(Headers(x.headers.begin() + 3, x.headers.end()), rest);
}

// Eight runs, each of the four grimoires whole and then streamed, each with a fresh GigaCast so no
// script or recorded request carries over.
TEST(GigaEndToEnd, RequestsForEveryGrimoireShapeWholeAndStreamed) {
  for (bool stream : {false, true}) {
    for (const auto& [name, text] : kGrimoires) {
      SCOPED_TRACE(name + (stream ? " streamed" : " whole"));
      GigaCast c;
      c.server.expect(token_reply());
      c.server.expect(
          stream ? stream_reply({event({"ok"}), kDone})
                 : reply(200, kJson, completion(R"({"role":"assistant","content":"ok"})", 3)));
      const RunResult r = c.cast(stream, name);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const auto requests = c.server.requests();
      // Exactly two requests, with the token request first, so the chat request never goes out
      // before a token is held.
      ASSERT_EQ(requests.size(), 2u);
      expect_token_request(requests[0], c.server);

      const Exchange& chat = requests[1];
      const std::string body = chat_body(name, stream);
      EXPECT_EQ(chat.method, "POST");
      EXPECT_EQ(chat.target, "/api/v1/chat/completions");
      EXPECT_EQ(chat.body, body);
      Headers headers = {{"Host", "localhost:" + std::to_string(c.server.port())},
                         {"User-Agent", "brolt/0.1.1"},
                         {"Authorization", "Bearer " + kAccess},
                         {"Content-Type", "application/json"}};
      // Accept is sent only when streaming and sits before Content-Length, which is always last.
      if (stream) headers.push_back({"Accept", "text/event-stream"});
      headers.push_back({"Content-Length", std::to_string(body.size())});
      EXPECT_EQ(chat.headers, headers) << chat.raw;
    }
  }
}

TEST(GigaEndToEnd, WholeAnswerIsThreeLines) {
  struct Case {
    std::string grimoire;
    std::string body;
    std::string lines;  // after the announcement
  };
  const json sample = vectors()["chat_completion"][0];
  const std::vector<Case> cases = {
      {"none", completion(R"({"role":"assistant","content":"Hello"})", 57),
       "Used tokens: 57\nUser: why is the sky blue?\nAssistant: Hello\n"},
      // The count is signed, as the service sent it.
      {"none", completion(R"({"role":"assistant","content":"Hello"})", -5),
       "Used tokens: -5\nUser: why is the sky blue?\nAssistant: Hello\n"},
      // The User line shows the content as sent; the last line the role the service gave.
      {"both", completion(R"({"role":"system","content":"multi\nline"})", 0),
       "Used tokens: 0\nUser: Translate:\n\nwhy is the sky blue?\nSystem: multi\nline\n"},
      {"sys", sample["wire_body_reconstructed"].get<std::string>(),
       "Used tokens: 20\nUser: why is the sky blue?\nAssistant: Hello.\n"},
  };
  for (const Case& k : cases) {
    GigaCast c;
    c.server.expect(token_reply());
    // A Content-Type with a charset parameter, to show the whole answer is read all the same.
    c.server.expect(reply(200, {{"Content-Type", "application/json; charset=utf-8"}}, k.body));
    const RunResult r = c.cast(false, k.grimoire);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, announcement(k.grimoire) + k.lines);
    EXPECT_EQ(r.err, "");
  }
}

// Status 3, with stdout keeping what was written before the fault: with no choices only the token
// line, and with no role the User line as well.
TEST(GigaEndToEnd, WholeAnswerFaultsAreFatalAfterTheLinesAlreadyOut) {
  struct Case {
    const char* what;
    Script chat;
    std::string out;  // after the announcement
    std::string err;  // the start of the one line on standard error
  };
  const std::vector<Case> cases = {
      {"no choices",
       reply(200, kJson,
             R"({"choices":[],"created":1,"model":"m","object":"o","usage":)"
             R"({"prompt_tokens":1,"completion_tokens":1,"total_tokens":57}})"),
       "Used tokens: 57\n", "The answer holds no choices\n"},
      {"no role", reply(200, kJson, completion(R"({"content":"Hello"})", 57)),
       "Used tokens: 57\nUser: why is the sky blue?\n", "The answer's message has no role\n"},
      {"unreadable", reply(200, kJson, R"({"choices":[]})"), "", "JSONDeserializationError(\""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GigaCast c;
    c.server.expect(token_reply());
    c.server.expect(k.chat);
    const RunResult r = c.cast(false);
    // Each fault is fatal with status 3, after the lines already written to stdout.
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, announcement("none") + k.out);
    EXPECT_TRUE(r.err.starts_with(k.err)) << r.err;
    // The first line feed is the last character, so the error is exactly one line.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

TEST(GigaEndToEnd, ChatRefusedIsFatalWhole) {
  GigaCast c;
  c.server.expect(token_reply());
  c.server.expect(reply(401, kJson, R"({"status":401,"message":"Unauthorized"})"));
  const RunResult r = c.cast(false);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, announcement("none"));
  // The refusal names the chat URL, which exists only once the server is up, so the text is built
  // from c.server.url().
  EXPECT_EQ(r.err,
            "HttpError(\"Error execute request: HTTP status client error (401 "
            "Unauthorized) for url (" +
                c.server.url() + "/api/v1/chat/completions)\")\n");
}

// A streamed cast writes each piece as it comes with no line feed after the last one; a stream
// holding only the end marker writes nothing after the announcement.
TEST(GigaEndToEnd, StreamedPiecesAreWrittenAsTheyComeWithNoFinalLineFeed) {
  struct Case {
    const char* what;
    std::vector<std::string> events;
    std::string text;
  };
  const json samples = vectors()["chat_completion_stream"];
  const std::vector<Case> cases = {
      {"two chunks", {event({"Hel"}), event({"lo"}), kDone}, "Hello"},
      {"two choices in a chunk", {event({"a", "b"}), event({"c"}), kDone}, "abc"},
      {"a chunk without choices", {event({"x"}), event({}), event({"y"}), kDone}, "xy"},
      {"nothing at all", {kDone}, ""},
      {"recorded stream",
       {samples[0]["body"].get<std::string>()},
       samples[0]["expected_content"].get<std::string>()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GigaCast c;
    c.server.expect(token_reply());
    c.server.expect(stream_reply(k.events));
    const RunResult r = c.cast(true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, announcement("none") + k.text);
    EXPECT_EQ(r.err, "");
  }
}

TEST(GigaEndToEnd, UndecodableChunkIsReportedInPlaceAndTheStreamGoesOn) {
  GigaCast c;
  c.server.expect(token_reply());
  // Two bad payloads: choices without the chunk's other fields, and "[DONE] " with a trailing
  // space, which the regex below expects to be reported like any other bad chunk; kDone then ends
  // the stream with status 0.
  c.server.expect(stream_reply(
      {event({"Hel"}), "data: {\"choices\":[]}\n\n", event({"lo"}), "data: [DONE] \n\n", kDone}));
  // Merged, so each error line's place among the streamed texts can be seen.
  const RunResult r = c.run_merged(GigaCast::args(true));
  EXPECT_EQ(r.status, 0);
  // Whatever the reader's wording, each bad payload gives one line between the texts around it.
  const std::regex shape(R"(Hel(StreamError\("[^\n]*"\)\n)lo(StreamError\("[^\n]*"\)\n))");
  // Everything after the announcement must be exactly Hel, one error line, lo, one error line.
  const std::string tail = r.out.substr(announcement("none").size());
  EXPECT_TRUE(std::regex_match(tail, shape)) << tail;
  EXPECT_EQ(r.out.substr(0, announcement("none").size()), announcement("none"));
}

TEST(GigaEndToEnd, StreamThatEndsOnAFailureExitsWithStatusOne) {
  struct Case {
    const char* what;
    Script chat;
    std::string text;  // written before the failure
    std::string err;
  };
  // This sample's stream never delivers its end marker, so its text comes out and the run still
  // ends on a failure.
  const json sample = vectors()["chat_completion_stream"][1];  // [DONE] never dispatched
  // One event and then the end of the response, with no end marker.
  Script cut = stream_reply({event({"Hel"})});
  const std::vector<Case> cases = {
      {"closed without the end marker", cut, "Hel", "StreamError(\"Stream ended\")\n"},
      {"recorded stream without its last blank line",
       stream_reply({sample["body"].get<std::string>()}),
       sample["expected_content"].get<std::string>(), "StreamError(\"Stream ended\")\n"},
      // The chat URL is named, as the whole answer's refusal names it ({URL}: the server's).
      {"refused", reply(404, kJson, "{}"), "",
       "StreamError(\"Invalid status code: 404 Not Found for url "
       "({URL}/api/v1/chat/completions)\")\n"},
      {"not an event stream", reply(200, kJson, "{}"), "",
       "StreamError(\"Invalid header value: \\\"application/json\\\"\")\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GigaCast c;
    c.server.expect(token_reply());
    c.server.expect(k.chat);
    const RunResult r = c.cast(true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, announcement("none") + k.text);
    std::string err = k.err;
    // {URL} is replaced by the live server's URL; 5 is the length of "{URL}".
    if (const auto at = err.find("{URL}"); at != std::string::npos)
      err.replace(at, 5, c.server.url());
    EXPECT_EQ(r.err, err);
  }
}

TEST(GigaEndToEnd, StreamBrokenMidwayExitsWithStatusOne) {
  GigaCast c;
  c.server.expect(token_reply());
  // A response built by hand, so the connection can be cut inside the chunked body.
  Script broken;
  broken.send(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
      "chunked\r\n\r\n");
  const std::string first = event({"Hel"});
  char size[16];
  // A chunk starts with its size in hex and CRLF; a 40-byte event gives "28\r\n", well within the
  // 16 bytes.
  std::snprintf(size, sizeof size, "%zx\r\n", first.size());
  // Cut inside the chunked body, with a FIN (a reset could make the kernel drop the unread
  // chunk before brolt sees it).
  broken.send(size + first + "\r\n").pause(std::chrono::milliseconds{20}).close_without_notify();
  c.server.expect(broken);
  const RunResult r = c.cast(true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, announcement("none") + "Hel") << r.err;
  EXPECT_TRUE(r.err.starts_with("StreamError(\"")) << r.err;
  EXPECT_TRUE(r.err.ends_with("\")\n")) << r.err;
  // The error is one line starting StreamError and ending with its closing quote and parenthesis.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(GigaEndToEnd, TokenRefusedMeansNoChatRequest) {
  // The first recorded token error supplies the 401 body; brolt reports its message, and no chat
  // request is made.
  const json refusal = vectors()["token_errors"][0];
  for (bool stream : {false, true}) {
    GigaCast c;
    c.server.expect(reply(401, kJson, refusal["body"].dump()));
    c.server.expect(token_reply());  // would answer a chat request, if one were made
    const RunResult r = c.cast(stream);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, announcement("none"));
    EXPECT_EQ(r.err,
              "HttpError(\"Error getting access token: credentials doesn't match db data\")\n");
    const auto requests = c.server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/v2/oauth");
    // One connection in all, since no second request was made after the refusal.
    EXPECT_EQ(c.server.connections(), 1u);
  }
}

TEST(GigaEndToEnd, MissingCredentialSendsNothing) {
  for (bool stream : {false, true}) {
    GigaCast c;
    // A [giga] section that has a scope but no credential gives the same message as having no
    // settings file at all.
    c.settings("scope = \"GIGACHAT_API_PERS\"\n");  // a [giga] section without auth_token
    const RunResult r = c.cast(stream);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, announcement("none"));
    EXPECT_EQ(r.err, kNoGiga);
    // The credential is checked before any connection is made.
    EXPECT_EQ(c.server.connections(), 0u);
  }
  // No settings file at all.
  GigaCast c;
  // No brolt.toml and no GIGACHAT_AUTH_TOKEN in the environment, so there is no credential.
  std::filesystem::remove(c.box.work / "brolt.toml");
  const RunResult r = c.cast(true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, kNoGiga);
}

// GIGACHAT_AUTH_TOKEN and GIGACHAT_API_SCOPE are used only where the [giga] section leaves the
// value out; the token request shows which value won.
TEST(GigaEndToEnd, EnvironmentGivesDefaultsThatTheSettingsFileOverrides) {
  struct Case {
    const char* what;
    std::string file_lines;  // in [giga], besides the two endpoints
    std::map<std::string, std::string> env;
    std::string credential;  // sent to the token endpoint
    std::string scope;
  };
  const std::vector<Case> cases = {
      {"credential from the environment",
       "",
       {{"GIGACHAT_AUTH_TOKEN", "env-" + kCredential}},
       "env-" + kCredential,
       "GIGACHAT_API_PERS"},
      {"the file's credential wins",
       "auth_token = \"" + kCredential + "\"\n",
       {{"GIGACHAT_AUTH_TOKEN", "env-" + kCredential}},
       kCredential,
       "GIGACHAT_API_PERS"},
      {"scope from the environment",
       "auth_token = \"" + kCredential + "\"\n",
       {{"GIGACHAT_API_SCOPE", "GIGACHAT_API_CORP"}},
       kCredential,
       "GIGACHAT_API_CORP"},
      {"the file's scope wins",
       "auth_token = \"" + kCredential + "\"\nscope = \"GIGACHAT_API_B2B\"\n",
       {{"GIGACHAT_API_SCOPE", "GIGACHAT_API_CORP"}},
       kCredential,
       "GIGACHAT_API_B2B"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    GigaCast c;
    c.settings(k.file_lines);
    // Set after construction and before the cast, so the run sees these variables.
    for (const auto& [name, value] : k.env) c.box.env[name] = value;
    c.server.expect(token_reply());
    c.server.expect(stream_reply({event({"ok"}), kDone}));
    const RunResult r = c.cast(true);
    EXPECT_EQ(r.status, 0) << r.err;
    // The environment's credential, marked by its "env-" prefix, must not reach stdout either.
    EXPECT_EQ(r.out.find("env-"), std::string::npos);
    const auto requests = c.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    expect_token_request(requests[0], c.server, k.credential, k.scope);
  }
}

TEST(GigaEndToEnd, SettingsNamedWithConfigOption) {
  GigaCast c;
  // Moved out of the work folder, so the run can find it only through --config.
  const auto path = c.box.root / "elsewhere.toml";
  std::filesystem::rename(c.box.work / "brolt.toml", path);
  c.server.expect(token_reply());
  c.server.expect(stream_reply({event({"ok"}), kDone}));
  std::vector<std::string> args = GigaCast::args(true);
  // --config goes before the cast subcommand.
  args.insert(args.begin(), {"--config", path.string()});
  const RunResult r = c.run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, announcement("none") + "ok");
  EXPECT_EQ(c.server.requests().size(), 2u);
}

TEST(GigaEndToEnd, UntrustedCertificateFailsCleanly) {
  for (bool stream : {false, true}) {
    GigaCast c;
    // Without the test CA the handshake fails on the token request, so the server records no
    // request and the run exits with status 3.
    c.box.env.erase("SSL_CERT_FILE");
    c.server.expect(token_reply());
    const RunResult r = c.cast(stream);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, announcement("none"));
    EXPECT_TRUE(r.err.starts_with("HttpError(\"error sending request for url (" + c.server.url() +
                                  "/api/v2/oauth): "))
        << r.err;
    EXPECT_NE(r.err.find("certificate verify failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_TRUE(c.server.requests().empty());
  }
}

}  // namespace
}  // namespace test
