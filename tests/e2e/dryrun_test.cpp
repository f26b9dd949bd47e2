// cast --dry-run through the built binary: each request shown exactly as it would go, secrets
// redacted, for both back ends and both stream modes, and not one connection made, even when a
// proxy is set. Failures that a real cast meets before any traffic are met here too.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "e2e/giga_cast.hpp"
#include "e2e/net_cast.hpp"
#include "support/proxy.hpp"

namespace test {
namespace {

// The announcement a cast of grimoire "t" prints before anything else; in the failing cases below
// it is all that reaches standard output.
const std::string kAnnounce = announcement("t");

/// The announcement and the dry run's first line, for a model given with --model.
std::string head(const std::string& model) {
  // For example, head("giga") is the announcement, then `Model "giga" from --model`, then a blank
  // line.
  return kAnnounce + "Model \"" + model + "\" from --model\n\n";
}

/// The line every request carries after Host.
const std::string kUserAgent = "User-Agent: brolt/0.1.1\n";

std::string host_of(const ScriptedServer& server) {
  return server.url().substr(server.url().find("://") + 3);
}

TEST(DryRun, OllamaShowsTheRequestAndSendsNothing) {
  // A fresh server and cast for each mode, so the zero connection count holds for that mode alone.
  for (bool stream : {true, false}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    ScriptedServer server;
    NetCast c;
    c.aim("ollama", server);
    // The expected Content-Length is this body's size, so the printed body must match it byte for
    // byte.
    const std::string body =
        request_body(R"("m")", R"("why is the sky blue?")", R"("Be brief.")", stream);
    const RunResult r = c.cast("ollama/m", stream, {"--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, head("ollama/m") + "POST " + server.url() +
                         "/api/generate\nHost: " + host_of(server) + "\n" + kUserAgent +
                         "Content-Type: application/json\nContent-Length: " +
                         std::to_string(body.size()) + "\n\n" + body + "\n");
    // The request was printed in full, yet the server saw no connection at all.
    EXPECT_EQ(server.connections(), 0u);
  }
}

TEST(DryRun, GigaChatShowsTheTokenAndChatRequestsRedacted) {
  for (bool stream : {true, false}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    ScriptedServer server(Tls::yes);
    NetCast c;
    c.aim("gigachat", server);
    const RunResult r = c.cast("giga", stream, {"--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string body =
        R"({"model":"GigaChat:latest","messages":[{"role":"system","content":"Be brief."},)"
        R"({"role":"user","content":"why is the sky blue?"}])";
    // Only the streamed body carries "stream":true; the whole one simply closes the object.
    body += stream ? R"(,"stream":true})" : "}";
    const std::string host = host_of(server);
    // Two requests in order: the token request, then the chat request. The RqUID is left as a
    // regex group that matches a version-4 UUID, since it changes on every run. Content-Length 23
    // is the size of "scope=GIGACHAT_API_PERS" (6 + 17 bytes).
    const std::string expected =
        head("giga") + "POST " + server.url() + "/api/v2/oauth\nHost: " + host + "\n" + kUserAgent +
        "RqUID: ([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\n"
        "Content-Type: application/x-www-form-urlencoded\n"
        "Authorization: Basic <redacted>\n"
        "Content-Length: 23\n\n"
        "scope=GIGACHAT_API_PERS\n"
        "\n"
        "POST " +
        server.url() + "/api/v1/chat/completions\nHost: " + host + "\n" + kUserAgent +
        "Authorization: Bearer <redacted>\n"
        "Content-Type: application/json\n" +
        (stream ? "Accept: text/event-stream\n" : "") +
        "Content-Length: " + std::to_string(body.size()) + "\n\n" + body + "\n";
    // Everything but the RqUID is literal text: escape it for the pattern.
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string pattern;
    // The span from the group's opening parenthesis up to the newline before the form Content-Type
    // line stays as regex; each part on either side has every special character escaped by
    // prefixing the whole match ($&) with a backslash.
    const std::size_t uuid_at = expected.find("([0-9a-f]{8}");
    const std::size_t uuid_end = expected.find("\nContent-Type: application/x-www");
    pattern = std::regex_replace(expected.substr(0, uuid_at), special, R"(\$&)") +
              expected.substr(uuid_at, uuid_end - uuid_at) +
              std::regex_replace(expected.substr(uuid_end), special, R"(\$&)");
    EXPECT_TRUE(std::regex_match(r.out, std::regex(pattern))) << r.out;
    // Besides the redacted headers, the credential must appear nowhere in the output.
    EXPECT_EQ(r.out.find(kGigaCredential), std::string::npos);
    EXPECT_EQ(server.connections(), 0u);
  }
}

TEST(DryRun, NoConnectionToAProxyEither) {
  ScriptedServer server(Tls::yes);
  ScriptedProxy proxy;
  NetCast c;
  c.aim_all(server);
  c.box.env["https_proxy"] = proxy.url();
  c.box.env["http_proxy"] = proxy.url();
  // Loopback is not listed in no_proxy, so a real request to the server would go through the
  // proxy, and the test would see it.
  c.box.env["no_proxy"] = "example.invalid";  // so the loopback would go through the proxy
  // All modes go through one sandbox, so the connection counts after the loop cover every mode
  // together.
  for (const Mode& m : kModes) {
    const RunResult r = c.cast(m.model(), m.stream, {"--dry-run"});
    EXPECT_EQ(r.status, 0) << m.name() << ": " << r.err;
  }
  EXPECT_EQ(proxy.connections(), 0u);
  EXPECT_EQ(server.connections(), 0u);
}

TEST(DryRun, FailsWhereARealCastFailsBeforeSending) {
  ScriptedServer server(Tls::yes);
  struct Case {
    const char* note;
    const char* model;
    std::string settings;  // brolt.toml
    std::map<std::string, std::string> env;
    int status;
    std::string err;
  };
  // Valid GigaChat settings with a credential, so that the CA and proxy cases get past the
  // configuration check and fail when the client is built.
  const std::string giga = "[giga]\nauth_token = \"" + kGigaCredential + "\"\nauth_url = \"" +
                           server.url() + "/api/v2/oauth\"\napi_base_url = \"" + server.url() +
                           "/api/v1\"\n";
  const std::vector<Case> cases = {
      {"Ollama base URL without a scheme",
       "ollama/m",
       "[ollama]\nmodel = \"x\"\napi_url = \"localhost\"\napi_port = 1\n",
       {},
       3,
       "relative URL without a base: ollama.api_url is \"localhost\" (write it with its scheme "
       "and host, such as \"http://127.0.0.1\")\n"},
      {"no Ollama settings",
       "ollama/m",
       "",
       {},
       1,
       "You should provide Ollama configuration in the config file. See help -h or --help.\n"},
      {"no GigaChat credential",
       "giga",
       "",
       {},
       1,
       "You should provide GigaChat configuration in the config file. See help -h or --help.\n"},
      {"a CA file that cannot be read",
       "giga",
       giga + "[tls]\nca_file = \"/nonexistent/ca.pem\"\n",
       {},
       3,
       "builder error for url (" + server.url() +
           "/api/v2/oauth): could not load the CA file \"/nonexistent/ca.pem\": "},
      {"a proxy that cannot be used",
       "giga",
       giga,
       {{"https_proxy", "socks5://u:s3cret@h:1"}, {"no_proxy", "example.invalid"}},
       3,
       "builder error for url (" + server.url() +
           "/api/v2/oauth): invalid proxy: unsupported proxy scheme \"socks5\" (only http)\n"},
  };
  // Each case gets a fresh sandbox whose brolt.toml holds only that case's settings. Standard
  // error is checked by prefix only, since some messages continue past the expected text.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.note);
    NetCast c;
    c.box.write(c.box.work / "brolt.toml", k.settings);
    for (const auto& [name, value] : k.env) c.box.env[name] = value;
    const RunResult r = c.cast(k.model, true, {"--dry-run"});
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_TRUE(r.err.starts_with(k.err)) << r.err;
    // The proxy URL's password must not be echoed in any error.
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
  // One server serves all the cases; none of them may reach it, even those whose settings point at
  // it.
  EXPECT_EQ(server.connections(), 0u);
}

TEST(DryRun, MissingGrimoireShowsNothing) {
  ScriptedServer server;
  NetCast c;
  c.aim("ollama", server);
  // An unknown grimoire is met before the dry run prints anything, so standard output lacks even
  // the announcement.
  const RunResult r = c.box.run({"cast", "-n", "nope", "-m", "ollama/m", "--dry-run", "hi"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "Spell not found!\n");
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
}  // namespace test
