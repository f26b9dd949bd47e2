// The settings key tls.ca_file through the built binary: a throw-away CA trusted without
// SSL_CERT_FILE for both back ends, on top of the system's roots; a file that cannot be used is
// a clear error before anything is sent; without it, the TLS failure names its cause and host.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/giga_cast.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

const std::string kAnnounce = announcement("t");

/// A cast at a TLS `server` with no SSL_CERT_FILE or SSL_CERT_DIR: only the system's roots.
struct TlsCast : NetCast {
  explicit TlsCast(const ScriptedServer& server) {
    aim("ollama", server);
    aim("gigachat", server);
    box.env.erase("SSL_CERT_FILE");
    box.env.erase("SSL_CERT_DIR");
  }
};

TEST(CaFile, TrustsTheTestCaForBothBackEnds) {
  for (bool stream : {true, false}) {
    SCOPED_TRACE(stream ? "streamed" : "whole");
    ScriptedServer server(Tls::yes);
    TlsCast c(server);
    c.ca_file(ScriptedServer::ca_file().string());

    server.expect(stream
                      ? chunked(200, kNdjson, {ollama_record("trusted"), ollama_record("", true)})
                      : reply(200, kJson, ollama_record("trusted", true)));
    const RunResult ollama = c.cast("ollama/m", stream);
    EXPECT_EQ(ollama.status, 0) << ollama.err;
    EXPECT_EQ(ollama.out, kAnnounce + (stream ? "trusted" : "trusted\n"));

    server.expect(giga_token_reply());
    server.expect(stream ? chunked(200, {{"Content-Type", "text/event-stream"}},
                                   {R"(data: {"choices":[{"delta":{"content":"trusted"},)"
                                    R"("index":0}],"created":1,"model":"m","object":"o"})"
                                    "\n\n",
                                    "data: [DONE]\n\n"})
                         : giga_chat_reply("trusted"));
    const RunResult giga = c.cast("giga", stream);
    EXPECT_EQ(giga.status, 0) << giga.err;
    EXPECT_EQ(giga.out, kAnnounce + (stream ? "trusted"
                                            : "Used tokens: 3\nUser: why is the sky blue?\n"
                                              "Assistant: trusted\n"));
    EXPECT_EQ(server.requests().size(), 3u);
  }
}

TEST(CaFile, AddsToTheRootsSslCertFileGives) {
  // SSL_CERT_FILE names a bundle without the test CA; tls.ca_file still adds it.
  ScriptedServer server(Tls::yes);
  TlsCast c(server);
  c.box.env["SSL_CERT_FILE"] = (ScriptedServer::fixtures_dir() / "self-signed.pem").string();
  c.ca_file(ScriptedServer::ca_file().string());
  server.expect(reply(200, kJson, ollama_record("both", true)));
  const RunResult r = c.cast("ollama/m", false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnnounce + "both\n");
}

TEST(CaFile, RelativePathIsFromTheWorkingDirectory) {
  ScriptedServer server(Tls::yes);
  TlsCast c(server);
  std::filesystem::create_directories(c.box.work / "certs");
  std::filesystem::copy_file(ScriptedServer::ca_file(), c.box.work / "certs" / "root.pem");
  c.ca_file("certs/root.pem");
  server.expect(reply(200, kJson, ollama_record("relative", true)));
  const RunResult r = c.cast("ollama/m", false);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnnounce + "relative\n");
}

TEST(CaFile, FileThatCannotBeUsedIsAClearError) {
  ScriptedServer server(Tls::yes);
  for (bool missing : {true, false}) {
    TlsCast c(server);
    const std::string path = missing ? std::string("/nonexistent/ca.pem")
                                     : c.box.write("not-a-bundle.pem", "hello\n").string();
    SCOPED_TRACE(path);
    c.ca_file(path);
    const std::string cause = "could not load the CA file \"" + path + "\": ";

    const RunResult ollama = c.cast("ollama/m", true);
    EXPECT_EQ(ollama.status, 3);
    EXPECT_EQ(ollama.out, kAnnounce);
    EXPECT_TRUE(ollama.err.starts_with("Ollama error: builder error for url (" + server.url() +
                                       "/api/generate): " + cause))
        << ollama.err;

    const RunResult giga = c.cast("giga", false);
    EXPECT_EQ(giga.status, 3);
    EXPECT_EQ(giga.out, kAnnounce);
    EXPECT_TRUE(giga.err.starts_with("HttpError(\"builder error for url (" + server.url() +
                                     "/api/v2/oauth): could not load the CA file \\\"" + path +
                                     "\\\": "))
        << giga.err;
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(CaFile, WithoutItTheTlsFailureNamesCauseAndHost) {
  ScriptedServer server(Tls::yes);
  TlsCast c(server);
  const std::string cause =
      "tls handshake failed: certificate verify failed: unable to get local issuer certificate";

  const RunResult ollama = c.cast("ollama/m", true);
  EXPECT_EQ(ollama.status, 3);
  EXPECT_EQ(ollama.err, "Ollama error: error sending request for url (" + server.url() +
                            "/api/generate): " + cause + "\n");

  const RunResult giga = c.cast("giga", true);
  EXPECT_EQ(giga.status, 3);
  EXPECT_EQ(giga.err, "HttpError(\"error sending request for url (" + server.url() +
                          "/api/v2/oauth): " + cause + "\")\n");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace test
