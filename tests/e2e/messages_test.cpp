// Error texts that name what a user needs to act, end to end: GigaChat answers whose bodies
// cannot be read name their status and URL and keep their kind; statuses outside 2xx that are
// neither client nor server errors are called what they are; a server that answers before the
// request is written is heard; a base URL without a scheme names its key and value.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/giga_cast.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

const std::string kAnnounce = announcement("t");

TEST(MessagesE2E, GigaChatBodiesThatCannotBeReadNameTheStatusAndTheUrl) {
  struct Case {
    const char* what;
    bool token;  ///< the token endpoint answers so; else the chat endpoint does
    Script answer;
    std::string kind;    ///< the variant and the start of its message
    std::string reason;  ///< the JSON reader's text
    std::string status;
  };
  const std::vector<Case> cases = {
      {"token: 501 with an HTML page", true,
       reply(501, {{"Content-Type", "text/html"}}, "<html><body>Not here</body></html>"),
       "HttpError(\"error decoding response body: ", "invalid JSON structure at line 1 column 1",
       "501 Not Implemented"},
      {"token: 404 with plain text that starts like null", true,
       reply(404, {{"Content-Type", "text/plain"}}, "no such path"),
       "HttpError(\"error decoding response body: ", "expected value at line 1 column 1",
       "404 Not Found"},
      {"token: 200 that is not a token", true, reply(200, {{"Content-Type", "text/plain"}}, "ok"),
       "HttpError(\"error decoding response body: ", "invalid JSON structure at line 1 column 1",
       "200 OK"},
      {"token: 304 with no body", true, reply(304, {}, ""),
       "HttpError(\"error decoding response body: ", "EOF while parsing a value at line 1 column 1",
       "304 Not Modified"},
      {"chat: 200 with an HTML page", false,
       reply(200, {{"Content-Type", "text/html"}}, "<html>maintenance</html>"),
       "JSONDeserializationError(\"", "invalid JSON structure at line 1 column 1", "200 OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server;
    NetCast n;
    n.aim("gigachat", server);
    if (!c.token) server.expect(giga_token_reply());
    server.expect(c.answer);
    const RunResult r = n.cast("giga", false);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kAnnounce);
    const std::string url = server.url() + (c.token ? "/api/v2/oauth" : "/api/v1/chat/completions");
    EXPECT_EQ(r.err, c.kind + c.reason + " (status " + c.status + ", url " + url + ")\")\n");
  }
}

TEST(MessagesE2E, StatusesAreCalledWhatTheyAre) {
  struct Case {
    unsigned status;
    const char* reason;
    const char* phrase;
  } cases[] = {
      {101, "Switching Protocols", "HTTP status informational"},
      {304, "Not Modified", "HTTP status redirection"},
      {404, "Not Found", "HTTP status client error"},
      {503, "Service Unavailable", "HTTP status server error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedServer server;
    NetCast n;
    n.aim("ollama", server);
    server.expect(Script().send("HTTP/1.1 " + std::to_string(c.status) + " " + c.reason +
                                "\r\nContent-Length: 0\r\n\r\n"));
    const RunResult r = n.cast("ollama/x", false);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Ollama error: " + std::string(c.phrase) + " (" + std::to_string(c.status) +
                         " " + c.reason + ") for url (" + server.url() + "/api/generate)\n");
  }
}

/// A server on 127.0.0.1 that reads a request's header only, answers `answer` at once and closes
/// with the body unread (so the client's writing meets a reset).
class EarlyAnswer {
 public:
  explicit EarlyAnswer(std::string answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // A small window: the client's writing cannot end before the answer comes.
    const int window = 4096;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, answer = std::move(answer)] {
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string seen;
      char buffer[4096];
      while (seen.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
      }
      (void)!::write(client, answer.data(), answer.size());
      ::close(client);
    });
  }
  ~EarlyAnswer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  unsigned port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
};

TEST(MessagesE2E, AnAnswerThatComesWhileTheRequestIsSentIsReported) {
  EarlyAnswer server(
      "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 26\r\nConnection: close\r\n\r\n"
      "request body is too large\n");
  NetCast n;
  n.box.write(n.box.work / "brolt.toml",
              "[ollama]\nmodel = \"x\"\napi_url = \"http://127.0.0.1\"\napi_port = " +
                  std::to_string(server.port()) + "\n");
  // Far more than the socket buffers hold, so the write is still going when the answer comes.
  const RunResult r = n.box.run({"cast", "-n", "t", "-m", "ollama/x", "--stream", "false"},
                                std::string(8 * 1024 * 1024, 'a'));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kAnnounce);
  // The server's words as every server text is shown: trailing white space trimmed.
  EXPECT_EQ(r.err, "Ollama error: request body is too large\n");
}

TEST(MessagesE2E, ABaseUrlWithoutSchemeNamesTheKeyAndTheValue) {
  NetCast n;
  n.box.write(n.box.work / "brolt.toml",
              "[ollama]\nmodel = \"x\"\napi_url = \"127.0.0.1\"\napi_port = 11434\n");
  const RunResult r = n.cast("ollama/x", false);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err,
            "relative URL without a base: ollama.api_url is \"127.0.0.1\" (write it with its "
            "scheme and host, such as \"http://127.0.0.1\")\n");
}

}  // namespace
}  // namespace test
