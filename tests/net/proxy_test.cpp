// Proxies: reading proxy URLs and the no_proxy list, the choice of a proxy per URL, the
// environment as curl reads it, and requests carried by the scripted proxy (a CONNECT tunnel
// for https, the absolute URL for http), refused by it, or failing inside the tunnel. Also the
// rendering of a request for a person, which must never show a sensitive value.

#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <map>

#include "fetch.hpp"
#include "support/proxy.hpp"
#include "support/server.hpp"
#include "text/shown.hpp"

namespace {

using test::fetch;
using test::post;
using test::ScriptedProxy;
using test::ScriptedServer;

// ---- proxy URLs

struct ProxyCase {
  const char* text;
  const char* host;  // nullptr: refused, `error` is the message
  unsigned port;
  const char* url;
  const char* authorization;
  const char* error;
};

const ProxyCase kProxyUrls[] = {
    {"http://127.0.0.1:3128", "127.0.0.1", 3128, "http://127.0.0.1:3128", "", ""},
    {"proxy.example:8080", "proxy.example", 8080, "http://proxy.example:8080", "",
     ""},  // no scheme
    {"HTTP://Proxy.Example/", "proxy.example", 1080, "http://proxy.example:1080", "", ""},
    {" http://p:1/some/path ", "p", 1, "http://p:1", "", ""},  // blanks and path ignored
    // Credentials are percent-decoded into Basic, and left out of the URL shown.
    {"http://user:p%40ss@h:3128", "h", 3128, "http://h:3128", "Basic dXNlcjpwQHNz", ""},
    {"http://user@h:3128", "h", 3128, "http://h:3128", "Basic dXNlcjo=", ""},
    {"http://a@b:c@h:1", "h", 1, "http://h:1", "Basic YUBiOmM=", ""},  // the last @ ends user info
    {"http://ab:c@h:1", "h", 1, "http://h:1", "Basic YWI6Yw==", ""},   // base64's two pads
    {"http://%ff%fe:%fb@h:1", "h", 1, "http://h:1", "Basic //46+w==", ""},  // bytes past 0x7f
    {"http://[::1]:3128", "::1", 3128, "http://[::1]:3128", "", ""},
    {"http://[0:0::1]", "::1", 1080, "http://[::1]:1080", "", ""},
    {"socks5://h:1080", nullptr, 0, "", "", "unsupported proxy scheme \"socks5\" (only http)"},
    {"https://h:443", nullptr, 0, "", "", "unsupported proxy scheme \"https\" (only http)"},
    {"sock$://h", nullptr, 0, "", "", "the proxy URL has no valid scheme"},
    {"http://:8080", nullptr, 0, "", "", "the proxy URL has no host"},
    {"", nullptr, 0, "", "", "the proxy URL has no host"},
    {"http://h:0", nullptr, 0, "", "", "the proxy URL has a bad port"},
    {"http://h:65536", nullptr, 0, "", "", "the proxy URL has a bad port"},
    {"http://h:99999999999999999999", nullptr, 0, "", "", "the proxy URL has a bad port"},
    {"http://h:80x", nullptr, 0, "", "", "the proxy URL has a bad port"},
    {"http://h p:80", nullptr, 0, "", "", "the proxy URL has a bad host"},
    {"http://[zz]:1", nullptr, 0, "", "", "the proxy URL has a bad IPv6 host"},
    {"http://[::1", nullptr, 0, "", "", "the proxy URL has a bad IPv6 host"},
    {"http://[::1]x", nullptr, 0, "", "", "the proxy URL has a bad host"},
};

TEST(ProxyUrl, ReadAsCurlReadsIt) {
  for (const ProxyCase& c : kProxyUrls) {
    SCOPED_TRACE(c.text);
    auto proxy = net::parse_proxy(c.text);
    if (c.host == nullptr) {
      ASSERT_FALSE(proxy);
      EXPECT_EQ(proxy.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(proxy) << proxy.error().message;
    EXPECT_EQ(proxy->host, c.host);
    EXPECT_EQ(proxy->port, c.port);
    EXPECT_EQ(proxy->url, c.url);
    EXPECT_EQ(proxy->authorization, c.authorization);
  }
}

TEST(ProxyUrl, ErrorsNeverRepeatTheCredentials) {
  for (const char* text : {"socks5://user:s3cret@h:1", "http://user:s3cret@:1",
                           "http://user:s3cret@h:bad", "http://user:s3cret@[x]:1"}) {
    auto proxy = net::parse_proxy(text);
    ASSERT_FALSE(proxy) << text;
    EXPECT_EQ(proxy.error().message.find("s3cret"), std::string::npos) << proxy.error().message;
  }
}

TEST(ProxyUrl, APasswordIsKeptOutOfEverythingShown) {
  // A proxy (or a server behind it) that echoes the password, as written or as sent.
  text::forget_secrets();
  auto proxy = net::parse_proxy("http://user:p%40ss-w0rd@h:1");
  ASSERT_TRUE(proxy);
  const std::string basic = proxy->authorization.substr(std::string("Basic ").size());
  EXPECT_EQ(text::redact("echo p@ss-w0rd p%40ss-w0rd " + basic + " user"),
            "echo <redacted> <redacted> <redacted> user");
  text::forget_secrets();
}

// ---- the no_proxy list and the loopback

struct ListCase {
  const char* list;
  const char* host;
  bool bypass;
};

const ListCase kNoProxy[] = {
    {"*", "anything.example", true},
    {" * ", "10.0.0.1", true},
    {"a.example,*", "b.example", false},  // "*" counts only alone
    {"", "example.com", false},
    {"example.com", "example.com", true},
    {"example.com", "api.example.com", true},
    {".example.com", "api.example.com", true},
    {".example.com", "example.com", true},
    {"*.example.com", "a.b.example.com", true},
    {"example.com", "badexample.com", false},  // suffixes match at a dot only
    {"example.com", "example.com.evil", false},
    {"EXAMPLE.com", "Api.Example.COM", true},
    {"example.com.", "example.com", true},
    {"example.com", "example.com.", true},
    {"a.example, b.example", "b.example", true},  // blanks around entries
    {"a.example b.example", "b.example", true},   // blanks as separators
    {",,a.example,,", "a.example", true},
    {"127.0.0.1", "127.0.0.1", true},
    {"127.0.0.1", "127.0.0.2", false},
    {"127.0.0.1", "localhost", false},  // names never match addresses, nor the reverse
    {"localhost", "127.0.0.1", false},
    {"10.0.0.0/8", "10.200.3.4", true},
    {"10.0.0.0/8", "11.0.0.1", false},
    {"192.168.1.0/24", "192.168.1.77", true},
    {"192.168.1.0/24", "192.168.2.1", false},
    {"0.0.0.0/0", "8.8.8.8", true},
    {"10.0.0.0/33", "10.0.0.1", false},  // no such block
    {"10.0.0.0/", "10.0.0.1", false},
    {"::1", "::1", true},
    {"[::1]", "::1", true},
    {"fe80::/10", "fe80::1234", true},
    {"fe80::/10", "fec0::1", false},
    {"10.0.0.1", "::ffff:10.0.0.1", true},  // the mapped form is the same address
};

TEST(NoProxy, MatchesHostsAddressesAndBlocks) {
  for (const ListCase& c : kNoProxy) {
    EXPECT_EQ(net::on_no_proxy_list(c.list, c.host), c.bypass)
        << "list \"" << c.list << "\", host " << c.host;
  }
}

TEST(NoProxy, Loopback) {
  for (const char* host : {"localhost", "LocalHost", "localhost.", "api.localhost", "127.0.0.1",
                           "127.255.3.4", "::1", "[::1]", "::ffff:127.0.0.1"})
    EXPECT_TRUE(net::is_loopback(host)) << host;
  for (const char* host :
       {"128.0.0.1", "::2", "example.com", "localhost.example", "notlocalhost", "0.0.0.0", "::"})
    EXPECT_FALSE(net::is_loopback(host)) << host;
}

// ---- which proxy a URL goes through

net::Target target(const std::string& url) {
  auto parsed = net::parse_target(url);
  EXPECT_TRUE(parsed) << url;
  return parsed ? *parsed : net::Target{};
}

TEST(ChooseProxy, BySchemeAndExceptions) {
  struct Case {
    const char* note;
    net::Proxies proxies;
    const char* url;
    const char* proxy;  // nullptr: direct
  };
  const net::Proxies both{"http://hp:1", "http://sp:2", std::nullopt};
  const Case cases[] = {
      {"https uses https_proxy", both, "https://api.example/x", "http://sp:2"},
      {"http uses http_proxy", both, "http://api.example/x", "http://hp:1"},
      {"no proxy for the scheme",
       {"", "http://sp:2", std::nullopt},
       "http://api.example/",
       nullptr},
      {"no proxy at all", {}, "https://api.example/", nullptr},
      {"loopback direct while no_proxy is unset", both, "https://localhost:9/", nullptr},
      {"loopback address direct too", both, "http://127.0.0.1:9/", nullptr},
      {"IPv6 loopback direct too", both, "http://[::1]:9/", nullptr},
      {"a no_proxy of your own decides alone",
       {"", "http://sp:2", "example.invalid"},
       "https://localhost:9/",
       "http://sp:2"},
      {"... and may name the loopback",
       {"", "http://sp:2", "localhost"},
       "https://localhost:9/",
       nullptr},
      {"no_proxy names the host", {"", "http://sp:2", ".example"}, "https://api.example/", nullptr},
      {"no_proxy names another host",
       {"", "http://sp:2", "other.example"},
       "https://api.example/",
       "http://sp:2"},
      {"no_proxy *", {"http://hp:1", "http://sp:2", "*"}, "http://api.example/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.note);
    auto proxy = net::choose_proxy(c.proxies, target(c.url));
    ASSERT_TRUE(proxy) << proxy.error().message;
    if (c.proxy == nullptr) {
      EXPECT_FALSE(*proxy) << (*proxy)->url;
    } else {
      ASSERT_TRUE(*proxy);
      EXPECT_EQ((*proxy)->url, c.proxy);
    }
  }
}

TEST(ChooseProxy, UnusableProxyOnlyMattersWhenUsed) {
  const net::Proxies proxies{"", "socks5://sp:2", std::nullopt};
  auto used = net::choose_proxy(proxies, target("https://api.example/"));
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().message, "unsupported proxy scheme \"socks5\" (only http)");
  EXPECT_TRUE(net::choose_proxy(proxies, target("http://api.example/")));
  EXPECT_TRUE(net::choose_proxy(proxies, target("https://localhost/")));
}

// Sets the proxy variables for one test and puts the old values back afterwards.
class Environment : public ::testing::Test {
 protected:
  static constexpr const char* kNames[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};
  void SetUp() override {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const char* name : kNames) {
      unsetenv(name);
      if (auto it = saved_.find(name); it != saved_.end()) setenv(name, it->second.c_str(), 1);
    }
  }
  std::map<std::string, std::string> saved_;
};

TEST_F(Environment, ReadAsCurlReadsIt) {
  net::Proxies none = net::Proxies::from_environment();
  EXPECT_EQ(none.http, "");
  EXPECT_EQ(none.https, "");
  EXPECT_FALSE(none.no_proxy);

  setenv("HTTP_PROXY", "http://upper:1", 1);  // never read: curl ignores it
  setenv("HTTPS_PROXY", "http://upper:2", 1);
  setenv("NO_PROXY", "upper.example", 1);
  net::Proxies upper = net::Proxies::from_environment();
  EXPECT_EQ(upper.http, "");
  EXPECT_EQ(upper.https, "http://upper:2");
  EXPECT_EQ(upper.no_proxy, "upper.example");

  setenv("http_proxy", "http://lower:1", 1);  // lower case wins
  setenv("https_proxy", "http://lower:2", 1);
  setenv("no_proxy", "lower.example", 1);
  net::Proxies lower = net::Proxies::from_environment();
  EXPECT_EQ(lower.http, "http://lower:1");
  EXPECT_EQ(lower.https, "http://lower:2");
  EXPECT_EQ(lower.no_proxy, "lower.example");

  setenv("https_proxy", "", 1);  // empty counts as unset
  setenv("no_proxy", "", 1);
  net::Proxies empty = net::Proxies::from_environment();
  EXPECT_EQ(empty.https, "http://upper:2");
  EXPECT_EQ(empty.no_proxy, "upper.example");
}

// ---- requests through the scripted proxy

// Proxies for tests: the loopback targets go through `proxy` (no_proxy names another host).
net::Options through(const ScriptedProxy& proxy, std::string credentials = {}) {
  std::string url = proxy.url();
  if (!credentials.empty()) url.insert(7, credentials + "@");
  net::Options options;
  options.ca_file = ScriptedServer::ca_file().string();
  options.proxies = net::Proxies{url, url, "example.invalid"};
  return options;
}

std::string port_of(const ScriptedServer& server) { return std::to_string(server.port()); }

TEST(ThroughProxy, HttpsGoesThroughATunnelWithVerification) {
  ScriptedServer server(test::Tls::yes);
  ScriptedProxy proxy;
  server.expect(test::reply(200, {}, "through"));
  auto got =
      fetch(post(server.url() + "/api/v1/chat", {{"X", "1"}}, "hi"), through(proxy, "user:s3cret"));
  ASSERT_FALSE(got.error) << got.error->to_string();
  EXPECT_EQ(got.body(), "through");

  auto asked = proxy.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].raw, "CONNECT localhost:" + port_of(server) +
                              " HTTP/1.1\r\nHost: localhost:" + port_of(server) +
                              "\r\nProxy-Authorization: Basic dXNlcjpzM2NyZXQ=\r\n\r\n");
  // Inside the tunnel the request is the one a direct connection carries: no proxy credentials.
  auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].raw, "POST /api/v1/chat HTTP/1.1\r\nHost: localhost:" + port_of(server) +
                                 "\r\nX: 1\r\nContent-Length: 2\r\n\r\nhi");
}

TEST(ThroughProxy, HttpSendsTheAbsoluteUrl) {
  ScriptedServer server;
  ScriptedProxy proxy;
  server.expect(test::reply(200, {}, "relayed"));
  auto got = fetch(post(server.url() + "/api/generate?q=1", {}, "{}"), through(proxy, "u:p"));
  ASSERT_FALSE(got.error) << got.error->to_string();
  EXPECT_EQ(got.body(), "relayed");
  auto asked = proxy.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].raw, "POST http://127.0.0.1:" + port_of(server) +
                              "/api/generate?q=1 HTTP/1.1\r\nHost: 127.0.0.1:" + port_of(server) +
                              "\r\nProxy-Authorization: Basic dTpw\r\nContent-Length: 2\r\n\r\n");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ThroughProxy, NoProxyGoesDirect) {
  ScriptedServer server(test::Tls::yes);
  ScriptedProxy proxy;
  server.expect(test::reply(200, {}, "direct"));
  net::Options options = through(proxy);
  options.proxies->no_proxy = "localhost";
  auto got = fetch(post(server.url() + "/"), options);
  ASSERT_FALSE(got.error) << got.error->to_string();
  EXPECT_EQ(got.body(), "direct");
  EXPECT_EQ(proxy.connections(), 0u);
}

TEST(ThroughProxy, RefusedTunnelNamesTheProxy) {
  ScriptedServer server(test::Tls::yes);
  for (unsigned status : {403u, 407u, 502u}) {
    ScriptedProxy proxy(status);
    auto got = fetch(post(server.url() + "/x"), through(proxy, "u:s3cret"));
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->to_string(), "error sending request for url (" + server.url() +
                                          "/x): proxy " + proxy.url() +
                                          " refused the tunnel: " + std::to_string(status) + " " +
                                          std::string(net::reason_phrase(status)));
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(ThroughProxy, ProxyNotListening) {
  std::uint16_t port = 0;
  {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::address_v4::loopback(), 0});
    port = acceptor.local_endpoint().port();
  }
  net::Options options;
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  options.proxies = net::Proxies{url, url, "example.invalid"};
  auto got = fetch(post("http://localhost:9/x"), options);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->to_string(),
            "error sending request for url (http://localhost:9/x): could not connect to proxy " +
                url + ": Connection refused");
}

TEST(ThroughProxy, TlsFailuresInsideTheTunnelNameTheirCause) {
  ScriptedServer server(test::Cert::wrong_host);
  ScriptedProxy proxy;
  auto got = fetch(post(server.url() + "/"), through(proxy));
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->to_string(),
            "error sending request for url (" + server.url() +
                "/): tls handshake failed: certificate verify failed: hostname mismatch");
  EXPECT_TRUE(server.requests().empty());
}

TEST(ThroughProxy, UnusableProxyIsABuilderError) {
  net::Options options;
  options.proxies = net::Proxies{"", "socks5://u:s3cret@h:1", std::nullopt};
  auto got = fetch(post("https://api.example/x"), options);
  ASSERT_TRUE(got.error);
  EXPECT_EQ(got.error->to_string(),
            "builder error for url (https://api.example/x): invalid proxy: unsupported proxy "
            "scheme \"socks5\" (only http)");
  auto valid = net::validate(post("https://api.example/x"), options);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().to_string(), got.error->to_string());
}

// ---- checks before sending, and the request shown to a person

TEST(Validate, ChecksTheCaFileOfHttpsRequests) {
  net::Options options;
  options.proxies = net::Proxies{};
  options.ca_file = "/nonexistent/ca.pem";
  auto bad = net::validate(post("https://api.example/x"), options);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string().rfind(
                "builder error for url (https://api.example/x): could not load the CA file "
                "\"/nonexistent/ca.pem\": ",
                0),
            0u)
      << bad.error().to_string();
  EXPECT_TRUE(net::validate(post("http://api.example/x"), options));  // no TLS, no CA file
  options.ca_file = ScriptedServer::ca_file().string();
  EXPECT_TRUE(net::validate(post("https://api.example/x"), options));
}

TEST(Describe, ShowsTheRequestWithSecretsRedacted) {
  net::Request request = post("https://Api.Example:8443/v1/chat?x=1",
                              {{"RqUID", "1234"},
                               {"Authorization", "Bearer s3cret", net::Sensitive::yes},
                               {"Proxy-Authorization", "basic s3cret", net::Sensitive::yes},
                               {"X-Key", "s3cret", net::Sensitive::yes},
                               {"X-Key2", "Bearer", net::Sensitive::yes}},
                              "scope=x");
  auto text = net::describe(request);
  ASSERT_TRUE(text) << text.error().to_string();
  EXPECT_EQ(*text,
            "POST https://api.example:8443/v1/chat?x=1\n"
            "Host: api.example:8443\n"
            "RqUID: 1234\n"
            "Authorization: Bearer <redacted>\n"
            "Proxy-Authorization: basic <redacted>\n"
            "X-Key: <redacted>\n"
            "X-Key2: <redacted>\n"
            "Content-Length: 7\n"
            "\n"
            "scope=x");
  EXPECT_EQ(text->find("s3cret"), std::string::npos);

  request = post("http://h/", {{"X", "bad\r\nvalue"}});
  auto refused = net::describe(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "builder error for url (http://h/): invalid header value");
}

}  // namespace
