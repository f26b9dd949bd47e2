// The HTTP client over TLS against the scripted server: trust through SSL_CERT_FILE and through
// Options::ca_file, verification of names and IP addresses, and clear causes when it fails.

#include <gtest/gtest.h>

#include <cstdlib>

#include "fetch.hpp"
#include "support/server.hpp"

namespace {

using test::Cert;
using test::fetch;
using test::post;
using test::ScriptedServer;

// Each test says what SSL_CERT_FILE is before it starts a server (and so before any TLS use).
class Tls : public ::testing::Test {
 protected:
  // The variable is cleared after every test, so a CA set by one test is never trusted by the
  // next.
  void TearDown() override { unsetenv("SSL_CERT_FILE"); }
  // SSL_CERT_FILE is read by OpenSSL as its default CA bundle; the last argument 1 overwrites any
  // value already set.
  static void trust_test_ca() { setenv("SSL_CERT_FILE", ScriptedServer::ca_file().c_str(), 1); }
  static void trust_system_only() { unsetenv("SSL_CERT_FILE"); }
};

TEST_F(Tls, TrustedThroughSslCertFile) {
  trust_test_ca();
  // The two scripts are used in order, one per request: the JSON reply answers the first fetch and
  // the chunked one the second.
  ScriptedServer server(test::Tls::yes);
  server.expect(test::reply(200, {{"Content-Type", "application/json"}}, "{\"ok\":true}"));
  server.expect(test::chunked(200, {}, {"a", "b"}));
  auto got = fetch(post(server.url() + "/api/v2/oauth", {{"X", "1"}}, "scope=x"));
  ASSERT_FALSE(got.error) << got.error->to_string();
  EXPECT_EQ(got.body(), "{\"ok\":true}");
  // By IP address: the certificate names 127.0.0.1 too.
  got = fetch(post("https://127.0.0.1:" + std::to_string(server.port()) + "/"));
  ASSERT_FALSE(got.error) << got.error->to_string();
  // The chunks "a" and "b" come back decoded and joined into "ab".
  EXPECT_EQ(got.body(), "ab");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The raw request shows the client's header order: Host (with the explicit port) first, then the
  // caller's headers, then a Content-Length of 7 for "scope=x".
  EXPECT_EQ(requests[0].raw,
            "POST /api/v2/oauth HTTP/1.1\r\nHost: localhost:" + std::to_string(server.port()) +
                "\r\nX: 1\r\nContent-Length: 7\r\n\r\nscope=x");
}

TEST_F(Tls, TrustedThroughCaFile) {
  // No SSL_CERT_FILE here, so Options::ca_file is the only source of trust for the test CA.
  trust_system_only();
  ScriptedServer server(test::Tls::yes);
  server.expect(test::reply(200, {}, "fine"));
  net::Options options;
  options.ca_file = ScriptedServer::ca_file().string();
  auto got = fetch(post(server.url()), options);
  ASSERT_FALSE(got.error) << got.error->to_string();
  EXPECT_EQ(got.body(), "fine");
}

TEST_F(Tls, CloseDelimitedBodyWithoutCloseNotify) {
  trust_test_ca();
  ScriptedServer server(test::Tls::yes);
  test::Script script;
  // An HTTP/1.0 reply with no length is delimited by the close; a close without TLS close_notify
  // must still count as the end of the body.
  script.send("HTTP/1.0 200 OK\r\n\r\nto the end").close_without_notify();
  server.expect(script);
  // A framed body followed by a reset: the body is whole before the reset matters.
  test::Script framed;
  // With Content-Length 6 the body is complete before the reset, so the reset must not turn into
  // an error.
  framed.send("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nframed").reset();
  server.expect(framed);
  auto got = fetch(post(server.url()));
  ASSERT_FALSE(got.error) << got.error->to_string();
  EXPECT_EQ(got.body(), "to the end");
  got = fetch(post(server.url()));
  ASSERT_FALSE(got.error) << got.error->to_string();
  EXPECT_EQ(got.body(), "framed");
}

TEST_F(Tls, VerificationFailuresNameTheirCause) {
  struct Case {
    Cert cert;
    bool trust;
    bool by_ip;
    const char* cause;
  };
  // Each case pairs a certificate kind with the trust set-up, and with host name or IP address,
  // and the verify reason expected in the error text.
  const Case cases[] = {
      {Cert::good, false, false, "unable to get local issuer certificate"},
      {Cert::expired, true, false, "certificate has expired"},
      {Cert::wrong_host, true, false, "hostname mismatch"},
      {Cert::wrong_host, true, true, "IP address mismatch"},
      {Cert::self_signed, true, false, "self-signed certificate"},
  };
  for (const auto& c : cases) {
    if (c.trust) {
      trust_test_ca();
    } else {
      trust_system_only();
    }
    // Constructing the server from a Cert selects TLS with that certificate.
    ScriptedServer server(c.cert);
    server.expect(test::reply(200, {}, "must not be read"));
    const std::string url =
        c.by_ip ? "https://127.0.0.1:" + std::to_string(server.port()) + "/" : server.url() + "/";
    // The Authorization header is marked sensitive; the expected error text holds only the URL and
    // the cause, never the header value.
    auto got = fetch(post(url, {{"Authorization", "Bearer s3cret", net::Sensitive::yes}}, "x"));
    ASSERT_TRUE(got.error) << c.cause;
    EXPECT_EQ(got.error->to_string(),
              "error sending request for url (" + url +
                  "): tls handshake failed: certificate verify failed: " + c.cause);
    // The handshake fails before any HTTP bytes are sent, so the server records no request.
    EXPECT_TRUE(server.requests().empty()) << "nothing may be sent after a failed handshake";
  }
}

TEST_F(Tls, UnreadableCaFile) {
  trust_system_only();
  ScriptedServer server(test::Tls::yes);
  net::Options options;
  options.ca_file = "/nonexistent/ca.pem";
  auto got = fetch(post(server.url()), options);
  ASSERT_TRUE(got.error);
  // A CA file that cannot be read is a builder error, found before any connection is made, as the
  // zero connection count below confirms.
  EXPECT_EQ(got.error->kind, net::ErrorKind::builder);
  // Only the prefix is pinned; the text after the final colon is left unchecked.
  EXPECT_TRUE(got.error->to_string().starts_with(
      "builder error for url (" + server.url() +
      "/): could not load the CA file \"/nonexistent/ca.pem\": "))
      << got.error->to_string();
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
