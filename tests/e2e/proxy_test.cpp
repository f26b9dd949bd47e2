// Proxies from the environment through the built binary: the scripted CONNECT proxy carries
// https casts of both back ends end to end; http goes with the absolute URL; no_proxy and the
// loopback rule bypass it; a refusing or absent proxy is an error that names it and never its
// credentials.

#include <gtest/gtest.h>

#include <string>

#include "e2e/giga_cast.hpp"
#include "e2e/net_cast.hpp"
#include "support/proxy.hpp"

namespace test {
namespace {

const std::string kAnnounce = announcement("t");

/// A cast whose settings point at `server`, trusting the test CA, with `proxy` in https_proxy
/// and http_proxy and a no_proxy that does not name the loopback.
struct ProxiedCast : NetCast {
  ProxiedCast(const ScriptedServer& server, const std::string& proxy_url) {
    aim("ollama", server);
    aim("gigachat", server);
    box.env["SSL_CERT_FILE"] = ScriptedServer::ca_file().string();
    box.env["https_proxy"] = proxy_url;
    box.env["http_proxy"] = proxy_url;
    box.env["NO_PROXY"] = "example.invalid";
  }
};

std::string connect_line(const ScriptedServer& server) {
  return "CONNECT localhost:" + std::to_string(server.port()) + " HTTP/1.1";
}

TEST(Proxy, CarriesAnHttpsOllamaCast) {
  for (bool stream : {true, false}) {
    ScriptedServer server(Tls::yes);
    ScriptedProxy proxy;
    server.expect(stream
                      ? chunked(200, kNdjson, {ollama_record("tunnelled"), ollama_record("", true)})
                      : reply(200, kJson, ollama_record("tunnelled", true)));
    ProxiedCast c(server, proxy.url());
    const RunResult r = c.cast("ollama/m", stream);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnnounce + (stream ? "tunnelled" : "tunnelled\n"));
    const auto asked = proxy.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].raw.starts_with(connect_line(server) + "\r\n")) << asked[0].raw;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/api/generate");
  }
}

TEST(Proxy, CarriesBothGigaChatRequests) {
  ScriptedServer server(Tls::yes);
  ScriptedProxy proxy;
  server.expect(giga_token_reply());
  server.expect(giga_chat_reply("Rayleigh"));
  ProxiedCast c(server, "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
  const RunResult r = c.cast("giga", false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnnounce + "Used tokens: 3\nUser: why is the sky blue?\nAssistant: Rayleigh\n");
  const auto asked = proxy.requests();
  ASSERT_EQ(asked.size(), 2u);
  for (const Exchange& x : asked) {
    EXPECT_TRUE(x.raw.starts_with(connect_line(server) + "\r\n")) << x.raw;
    EXPECT_NE(x.raw.find("\r\nProxy-Authorization: Basic dXNlcjpzM2NyZXQ=\r\n"), std::string::npos);
  }
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].target, "/api/v2/oauth");
  EXPECT_EQ(received[1].target, "/api/v1/chat/completions");
  EXPECT_EQ(received[1].raw.find("Proxy-Authorization"), std::string::npos);
}

TEST(Proxy, PlainHttpSendsTheAbsoluteUrl) {
  ScriptedServer server;
  ScriptedProxy proxy;
  server.expect(reply(200, kJson, ollama_record("relayed", true)));
  ProxiedCast c(server, proxy.url());
  const RunResult r = c.cast("ollama/m", false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnnounce + "relayed\n");
  const std::string url = server.url() + "/api/generate";
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, url);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, url);  // the scripted proxy relays it as it is
}

TEST(Proxy, BypassedAsTheEnvironmentSays) {
  struct Case {
    const char* note;
    std::map<std::string, std::string> env;  // "" erases
    bool tls;
  };
  const Case cases[] = {
      {"no_proxy names the host", {{"no_proxy", "localhost"}}, true},
      {"no_proxy names the address", {{"NO_PROXY", "127.0.0.0/8"}}, false},
      {"no_proxy *", {{"no_proxy", "*"}}, true},
      {"the loopback goes direct while no_proxy is unset", {{"NO_PROXY", ""}}, true},
      {"HTTP_PROXY is never read", {{"http_proxy", ""}, {"HTTP_PROXY", "<proxy>"}}, false},
      {"https_proxy is not for http", {{"http_proxy", ""}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.note);
    ScriptedServer server(k.tls ? Tls::yes : Tls::no);
    ScriptedProxy proxy(403);
    server.expect(reply(200, kJson, ollama_record("direct", true)));
    ProxiedCast c(server, proxy.url());
    for (const auto& [name, value] : k.env) {
      if (value.empty())
        c.box.env.erase(name);
      else
        c.box.env[name] = value == "<proxy>" ? proxy.url() : value;
    }
    const RunResult r = c.cast("ollama/m", false);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnnounce + "direct\n");
    EXPECT_EQ(proxy.connections(), 0u);
  }
}

TEST(Proxy, RefusalNamesTheProxyAndNotItsCredentials) {
  ScriptedServer server(Tls::yes);
  ScriptedProxy proxy(403);
  ProxiedCast c(server, "http://user:s3cret@127.0.0.1:" + std::to_string(proxy.port()));
  const std::string refused = "proxy " + proxy.url() + " refused the tunnel: 403 Forbidden";

  const RunResult ollama = c.cast("ollama/m", true);
  EXPECT_EQ(ollama.status, 3);
  EXPECT_EQ(ollama.out, kAnnounce);
  EXPECT_EQ(ollama.err, "Ollama error: error sending request for url (" + server.url() +
                            "/api/generate): " + refused + "\n");

  const RunResult giga = c.cast("giga", false);
  EXPECT_EQ(giga.status, 3);
  EXPECT_EQ(giga.out, kAnnounce);
  EXPECT_EQ(giga.err, "HttpError(\"error sending request for url (" + server.url() +
                          "/api/v2/oauth): " + refused + "\")\n");

  for (const RunResult* r : {&ollama, &giga}) {
    EXPECT_EQ(r->err.find("s3cret"), std::string::npos);
    EXPECT_EQ(r->err.find("user"), std::string::npos);
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(Proxy, AbsentProxyIsAnErrorNamingIt) {
  ScriptedServer server(Tls::yes);
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port());
  ProxiedCast c(server, url);
  const RunResult r = c.cast("ollama/m", true);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "Ollama error: error sending request for url (" + server.url() +
                       "/api/generate): could not connect to proxy " + url +
                       ": Connection refused\n");
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
}  // namespace test
