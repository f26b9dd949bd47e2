// Base URLs with their port replaced, and the connection parts of a request URL.

#include "net/url.hpp"

#include <gtest/gtest.h>

namespace {

// `fails` defaults to false, so successful rows give just three fields.
struct PortCase {
  const char* base;
  std::uint16_t port;
  const char* expected;  // the serialisation, or the error text when `fails`
  bool fails = false;
};

const PortCase kPorts[] = {
    {"http://LOCALHOST", 11434, "http://localhost:11434/"},  // host lower-cased, "/" path
    {"HTTP://x:80/", 80, "http://x/"},                       // default port left out
    {"HTTP://x:80/", 8080, "http://x:8080/"},
    {"https://h:443", 443, "https://h/"},
    {"https://h", 80, "https://h:80/"},  // 80 is not https's default
    {"http://h:8080/ollama", 11434,
     "http://h:11434/ollama"},  // written port replaced, no "/" added
    {"http://h/ollama/", 11434, "http://h:11434/ollama/"},
    {"http://[::1]", 11434, "http://[::1]:11434/"},  // IPv6 kept in brackets
    {"http://[0:0:0:0:0:0:0:1]:8/", 9, "http://[::1]:9/"},
    {"http://[2001:DB8:0:0:1:0:0:1]", 80, "http://[2001:db8::1:0:0:1]/"},
    {"http://127.1", 80, "http://127.0.0.1/"},  // IPv4 number forms
    {"http://0x7f.0.0.1", 80, "http://127.0.0.1/"},
    {"  http://h/a/./b/../c?q=a b#f g\n", 80, "http://h/a/c?q=a%20b#f%20g"},
    {"http://h/a b", 80, "http://h/a%20b"},
    {"http:\\\\h\\x", 80, "http://h/x"},
    // Not absolute: the parser's description.
    {"localhost", 11434, "relative URL without a base", true},
    {"", 11434, "relative URL without a base", true},
    {"/api", 11434, "relative URL without a base", true},
    // Cannot carry a port: no host, or the file scheme.
    {"localhost:11434", 11434, "URL cannot carry a port", true},
    {"file:///x", 11434, "URL cannot carry a port", true},
    {"mailto:x", 11434, "URL cannot carry a port", true},
    {"http://", 80, "empty host", true},
    {"http://h:99999/", 80, "invalid port number", true},
    {"http://h:8a/", 80, "invalid port number", true},
    {"http://a b/", 80, "invalid domain character", true},
    {"http://[::1/", 80, "invalid IPv6 address", true},
    {"http://1.2.3.256/", 80, "invalid IPv4 address", true},
    // User info is refused so that a password never reaches an error text.
    {"http://user:pw@h", 80, "URLs with user info are not supported", true},
};

// with_port returns an expected-like value: true with the serialised URL, or an error whose
// `message` the table compares.
TEST(Url, WithPort) {
  for (const auto& c : kPorts) {
    auto got = net::with_port(c.base, c.port);
    if (c.fails) {
      ASSERT_FALSE(got) << c.base;
      EXPECT_EQ(got.error().message, c.expected) << c.base;
    } else {
      ASSERT_TRUE(got) << c.base << ": " << got.error().message;
      EXPECT_EQ(*got, c.expected) << c.base;
    }
  }
}

TEST(Url, Target) {
  // parse_target splits a URL into what a connection needs: TLS or not, host, port, the request
  // path with its query, the Host header and whether the host is an IP literal.
  auto t = net::parse_target("HTTPS://Example.COM:8443/a/b?x=1#frag");
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->tls);
  EXPECT_EQ(t->host, "example.com");
  EXPECT_EQ(t->port, 8443);
  // The path keeps the query but drops the fragment, which is never sent.
  EXPECT_EQ(t->path, "/a/b?x=1");  // no fragment on the wire
  EXPECT_EQ(t->host_header, "example.com:8443");
  EXPECT_FALSE(t->ip);
  EXPECT_EQ(t->href, "https://example.com:8443/a/b?x=1#frag");

  t = net::parse_target("http://[::1]");
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->tls);
  // `host` loses the brackets, but the Host header keeps them, and without a written port the port
  // defaults to 80 for http.
  EXPECT_EQ(t->host, "::1");  // brackets off for connecting
  EXPECT_EQ(t->port, 80);
  EXPECT_EQ(t->path, "/");
  EXPECT_EQ(t->host_header, "[::1]");
  EXPECT_TRUE(t->ip);

  t = net::parse_target("https://127.0.0.1:443/x");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->port, 443);
  EXPECT_EQ(t->host_header, "127.0.0.1");
  EXPECT_TRUE(t->ip);

  // A URL with a scheme other than http or https, or with none at all, is refused with the
  // parser's message.
  EXPECT_EQ(net::parse_target("ftp://h/").error().message, "URL scheme is not http or https");
  EXPECT_EQ(net::parse_target("h/x").error().message, "relative URL without a base");
}

// join_path drops the base's trailing slashes ("v1///" becomes "v1"), puts the path before any
// query, and drops the fragment. It lower-cases the scheme and host but not the path ("V1" stays)
// and leaves out a default port such as 443.
TEST(Url, JoinPathKeepsTheQueryAndDropsTheFragment) {
  struct Row {
    const char* base;
    const char* path;
    const char* url;
  };
  const Row rows[] = {
      {"https://api.example.com/v1", "/messages", "https://api.example.com/v1/messages"},
      {"https://api.example.com/v1///", "/messages", "https://api.example.com/v1/messages"},
      {"http://127.0.0.1:8080", "/chat/completions", "http://127.0.0.1:8080/chat/completions"},
      {"http://h.example/v1/?a=1&b=/x/", "/m", "http://h.example/v1/m?a=1&b=/x/"},
      {"http://h.example?x", "/m", "http://h.example/m?x"},
      {"http://h.example/v1?q#frag", "/m", "http://h.example/v1/m?q"},
      {"HTTPS://API.Example.COM:443/V1", "/m", "https://api.example.com/V1/m"},
      {"http://[::1]:8080/v1", "/m", "http://[::1]:8080/v1/m"},
  };
  for (const Row& row : rows) {
    auto url = net::join_path(row.base, row.path);
    ASSERT_TRUE(url) << row.base << ": " << url.error().message;
    EXPECT_EQ(*url, row.url) << row.base;
  }
  // Each of these fails: an empty base, one with no scheme, a scheme other than http or https, and
  // an empty host.
  for (const char* base : {"", "localhost:8080/v1", "ftp://h.example/v1", "http://"})
    EXPECT_FALSE(net::join_path(base, "/m")) << base;
}

}  // namespace
