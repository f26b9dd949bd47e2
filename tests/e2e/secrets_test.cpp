// The opt-in debug log (BROLT_LOG) and the two secrets of a GigaChat cast: the credential and the
// access token. With the log on at its most talkative, neither secret may appear on standard
// output or standard error (where the log goes), whatever happens: a good cast whole or
// streamed, a refusal at either endpoint, a server error, a body that cannot be read, a URL that
// cannot be used, a secret that cannot be sent in a header.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/net_cast.hpp"
#include "support/sandbox.hpp"
#include "support/server.hpp"

namespace test {
namespace {

// Distinctive, so that any piece of them shows up in a search.
const std::string kCredential = "Q3JlZC1sb2ctczNjcjN0LXgyOQ";
const std::string kAccess = "eyJ-log-access-t0ken-q81";
const std::string kAnnounce = announcement("t");
const std::vector<std::pair<std::string, std::string>> kJsonType = {
    {"Content-Type", "application/json"}};

Script token_reply(const std::string& token = kAccess) {
  return reply(200, kJsonType, R"({"access_token":")" + token + R"(","expires_at":4102444800000})");
}

Script chat_reply() {
  return reply(200, kJsonType,
               R"({"choices":[{"message":{"role":"assistant","content":"ok"},"index":0,)"
               R"("finish_reason":"stop"}],"created":1,"model":"GigaChat:2",)"
               R"("object":"chat.completion","usage":{"prompt_tokens":1,"completion_tokens":2,)"
               R"("total_tokens":3}})");
}

Script stream_reply() {
  return chunked(200, {{"Content-Type", "text/event-stream"}},
                 {R"(data: {"choices":[{"delta":{"content":"ok"},"index":0}],"created":1,)"
                  R"("model":"m","object":"o"})"
                  "\n\n",
                  "data: [DONE]\n\n"});
}

/// A sandbox with the grimoire "t", the debug log on, and settings aiming GigaChat at a TLS
/// service trusted through SSL_CERT_FILE.
struct LoggedCast {
  Sandbox box;
  ScriptedServer server{Tls::yes};

  LoggedCast() {
    box.make_store();
    box.write(box.store() / "t.md", kGrimoire);
    box.env["SSL_CERT_FILE"] = ScriptedServer::ca_file().string();
    box.env["BROLT_LOG"] = "debug";
    settings("\"" + kCredential + "\"");
  }
  /// [giga] with `credential` (a TOML string) and the endpoints, by default on the service.
  void settings(const std::string& credential, const std::string& auth_url = {},
                const std::string& api_base_url = {}) const {
    box.write(box.work / "brolt.toml",
              "[giga]\nauth_token = " + credential + "\nauth_url = \"" +
                  (auth_url.empty() ? server.url() + "/api/v2/oauth" : auth_url) +
                  "\"\napi_base_url = \"" +
                  (api_base_url.empty() ? server.url() + "/api/v1" : api_base_url) + "\"\n");
  }
  RunResult cast(bool stream) const {
    RunResult r = box.run({"cast", "-n", "t", "-m", "giga", "--stream", stream ? "true" : "false",
                           "why", "is", "the", "sky", "blue?"});
    expect_no_secrets(r);
    // The records on the settings files come first; settings_test.cpp checks them.
    const std::string settings = "DEBUG brolt::settings: ";
    while (r.err.starts_with(settings)) r.err.erase(0, r.err.find('\n') + 1);
    return r;
  }
  static void expect_no_secrets(const RunResult& r) {
    for (const std::string* shown : {&r.out, &r.err}) {
      for (const std::string& secret :
           {kCredential, kAccess, kCredential.substr(0, 12), kCredential.substr(12),
            kAccess.substr(0, 12), kAccess.substr(12)})
        EXPECT_EQ(shown->find(secret), std::string::npos) << "\"" << secret << "\" in:\n" << *shown;
    }
  }
};

/// The cast's own record, before any of the library's.
const std::string kModelRecord = "DEBUG brolt::cast: model \"giga\" from --model\n";

TEST(DebugLog, ShowsTheLibraryRecordsOnStandardErrorOnlyWhenAskedFor) {
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    LoggedCast c;
    c.server.expect(token_reply());
    c.server.expect(stream ? stream_reply() : chat_reply());
    const RunResult r = c.cast(stream);
    ASSERT_EQ(r.status, 0) << r.err;
    // The answer is untouched by the log.
    EXPECT_EQ(r.out, kAnnounce + (stream ? "ok"
                                         : "Used tokens: 3\nUser: why is the sky blue?\n"
                                           "Assistant: ok\n"));
    // The request, indented, and (whole) the answer, each as one record.
    EXPECT_TRUE(r.err.starts_with(kModelRecord + "DEBUG gigachat::chat: request:\n{\n  \"model\": "
                                                 "\"GigaChat:latest\",\n  \"messages\": [\n"))
        << r.err;
    if (!stream) {
      EXPECT_NE(r.err.find("\nDEBUG gigachat::client: response:\n{\"choices\":"), std::string::npos)
          << r.err;
    }
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  }
  // Without the variable, or set empty, or at the error level on a good cast: nothing.
  for (const char* value : {"", "error", "ERROR"}) {
    SCOPED_TRACE(value);
    LoggedCast c;
    c.box.env["BROLT_LOG"] = value;
    c.server.expect(token_reply());
    c.server.expect(chat_reply());
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  LoggedCast c;
  c.box.env.erase("BROLT_LOG");
  c.server.expect(token_reply());
  c.server.expect(stream_reply());
  EXPECT_EQ(c.cast(true).err, "");
}

// Only the levels something is logged at are taken: "info" or "warn" would show what "error"
// shows and nothing more, so they are refused as plainly as a typo, once per run.
TEST(DebugLog, UnknownLevelLeavesTheLogOffAndSaysSoOnce) {
  for (const char* level : {"loud", "info", "INFO", "warn", "trace", "off", " debug"}) {
    SCOPED_TRACE(level);
    LoggedCast c;
    c.box.env["BROLT_LOG"] = level;
    c.server.expect(token_reply());
    c.server.expect(chat_reply());
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Unknown BROLT_LOG level \"" + std::string(level) +
                         "\" (use debug or error); the log stays off\n");
  }
  for (const char* level : {"Debug", "ERROR"}) {
    LoggedCast c;
    c.box.env["BROLT_LOG"] = level;
    c.server.expect(token_reply());
    c.server.expect(chat_reply());
    EXPECT_EQ(c.cast(false).err.find("Unknown BROLT_LOG"), std::string::npos) << level;
  }
}

TEST(DebugLog, ErrorRecordsAtTheErrorLevel) {
  // A refused token request is logged at the error level, with the status and the URL.
  for (const char* level : {"error", "debug"}) {
    LoggedCast c;
    c.box.env["BROLT_LOG"] = level;
    c.server.expect(reply(401, kJsonType, R"({"code":6,"message":"bad credentials"})"));
    const RunResult r = c.cast(false);
    EXPECT_EQ(r.status, 3);
    const std::string tail =
        "ERROR gigachat::client: Error getting access token: HTTP status "
        "client error (401 Unauthorized) for url (" +
        c.server.url() +
        "/api/v2/oauth)\nHttpError(\"Error getting access token: bad "
        "credentials\")\n";
    // At the debug level the model and the request come first.
    if (std::string(level) == "error") {
      EXPECT_EQ(r.err, tail);
    } else {
      EXPECT_TRUE(r.err.starts_with(kModelRecord + "DEBUG gigachat::chat: request:\n")) << r.err;
      EXPECT_TRUE(r.err.ends_with("}\n" + tail)) << r.err;
    }
  }
}

TEST(Secrets, NeverShownOnAnyErrorPath) {
  struct Case {
    const char* what;
    std::vector<Script> answers;  // token endpoint first, then chat
  };
  const std::vector<Case> cases = {
      {"token refused (401)", {reply(401, kJsonType, R"({"code":6,"message":"no"})")}},
      {"token refused with a body that is not JSON", {reply(401, kJsonType, "<html>")}},
      {"token endpoint fails (500)", {reply(500, kJsonType, R"({"code":1,"message":"down"})")}},
      {"token body with the token and a bad expiry",
       {reply(200, kJsonType, R"({"access_token":")" + kAccess + R"(","expires_at":"soon"})")}},
      {"token body with the token twice",
       {reply(200, kJsonType,
              R"({"access_token":")" + kAccess + R"(","access_token":")" + kAccess +
                  R"(","expires_at":1})")}},
      {"token body with text after it",
       {reply(200, kJsonType,
              R"({"access_token":")" + kAccess + R"(","expires_at":4102444800000} )" + kAccess)}},
      {"token with a line break (cannot be sent)", {token_reply(kAccess + "\\r\\nX: y")}},
      {"chat refused (401)",
       {token_reply(), reply(401, kJsonType, R"({"status":401,"message":"Unauthorized"})")}},
      {"chat fails (500)", {token_reply(), reply(500, kJsonType, "oops")}},
      {"chat answer unreadable", {token_reply(), reply(200, kJsonType, "{\"choices\":")}},
      {"connection reset at the chat endpoint", {token_reply(), Script{}.reset()}},
  };
  for (const Case& k : cases) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (stream ? ", streamed" : ", whole"));
      LoggedCast c;
      for (const Script& s : k.answers) c.server.expect(s);
      const RunResult r = c.cast(stream);
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_FALSE(r.err.empty());
      EXPECT_TRUE(r.out.starts_with(kAnnounce));
    }
  }
}

TEST(Secrets, NeverShownForSettingsThatCannotBeUsed) {
  const std::string good = "\"" + kCredential + "\"";
  /// The credential as a TOML string with `escape` between its two halves.
  auto split = [](const std::string& escape) {
    return "\"" + kCredential.substr(0, 12) + escape + kCredential.substr(12) + "\"";
  };
  struct Case {
    const char* what;
    std::string credential;  // a TOML string
    std::string auth_url;    // empty: the service's
    std::string api_base_url;
  };
  const std::vector<Case> cases = {
      {"a credential with a carriage return", split("\\r"), "", ""},
      {"a credential with a line feed", split("\\n"), "", ""},
      {"a credential with a zero character", split("\\u0000"), "", ""},
      {"a token URL that is not a URL", good, "not a url", ""},
      {"a token URL without a host", good, "https://", ""},
      {"a token URL with a blank in its host", good, "https://exa mple/x", ""},
      {"a token URL with a line break", good, "https://localhost/\\r\\n", ""},
      {"a base URL that is not a URL", good, "", "::"},
  };
  for (const Case& k : cases) {
    for (bool stream : {false, true}) {
      SCOPED_TRACE(std::string(k.what) + (stream ? ", streamed" : ", whole"));
      LoggedCast c;
      c.settings(k.credential, k.auth_url, k.api_base_url);
      c.server.expect(token_reply());
      c.server.expect(chat_reply());
      const RunResult r = c.cast(stream);
      EXPECT_NE(r.status, 0) << r.err;
      EXPECT_FALSE(r.err.empty());
      // Nothing that cannot be sent is sent: at most the good token request.
      for (const Exchange& x : c.server.requests()) EXPECT_EQ(x.target, "/api/v2/oauth");
    }
  }
}

}  // namespace
}  // namespace test
