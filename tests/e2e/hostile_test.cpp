// A server that misbehaves, on purpose or not, end to end through the built binary: answers
// framed or sized so that reading them would hold unbounded memory (each refused with a clear
// error while the process stays small), server text that would drive the terminal, records that
// follow one another without white space, time limits against a silent server, and standard
// output and error left non-blocking by the parent.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "e2e/child.hpp"
#include "e2e/giga_cast.hpp"
#include "e2e/modes.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kAnnounce = announcement("t");

/// How standard error begins when reading the answer failed.
std::string read_error_prefix(const Mode& m) { return m.backend->read_failure_prefix(m.stream); }

std::string chunked_head(const Mode& m) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + m.type() + "\r\nTransfer-Encoding: chunked\r\n\r\n";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

/// Whether memory figures mean anything: the plain heap, no wrapper.
bool plain_heap() { return !kInstrumented && !::getenv("BROLT_TEST_WRAPPER"); }

constexpr long kSmallKiB = 32 * 1024;

struct HostileCast : NetCast {
  ScriptedServer server;
  HostileCast() { aim_all(server); }
  /// Runs the cast against `answer` (after what `m` asks for first: a token), watching its
  /// memory.
  RunResult run(const Mode& m, Script answer, bool nonblocking = false) {
    expect(server, m, std::move(answer));
    Child child({"cast", "-n", "t", "-m", m.model(), "--stream", m.stream ? "true" : "false", "why",
                 "is", "the", "sky", "blue?"},
                box.env, box.work, nonblocking);
    return child.finish(120s);
  }
};

TEST(Hostile, FramingThatNeverEndsIsRefusedWithLittleMemory) {
  const std::size_t endless = 24u << 20;  // far beyond every bound
  struct Case {
    const char* what;
    std::string (*body)(std::size_t endless);
    const char* cause;
  };
  const std::vector<Case> cases = {
      {"endless chunk extension", [](std::size_t n) { return "5;" + std::string(n, 'e'); },
       "chunk size line longer than 4 KiB"},
      {"endless leading zeros", [](std::size_t n) { return std::string(n, '0'); },
       "chunk size line longer than 4 KiB"},
      {"endless trailers",
       [](std::size_t n) {
         std::string trailers = "0\r\n";
         while (trailers.size() < n) trailers += "X-Trailer: yes\r\n";
         return trailers;
       },
       "trailers larger than 64 KiB"},
  };
  for (const Case& k : cases) {
    const std::string body = k.body(endless);
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(k.what) + ", " + m.name());
      HostileCast c;
      const RunResult r = c.run(m, Script{}.send(chunked_head(m) + body).hang());
      EXPECT_EQ(r.status, m.failure_status()) << r.err;
      EXPECT_EQ(r.out, kAnnounce);
      EXPECT_TRUE(r.err.starts_with(read_error_prefix(m))) << r.err.substr(0, 300);
      EXPECT_TRUE(contains(r.err, "request or response body error for url (" + c.server.url() +
                                      m.path() + "): " + k.cause))
          << r.err.substr(0, 300);
      if (plain_heap()) {
        EXPECT_LT(r.max_rss_kib, kSmallKiB) << "peak RSS in KiB";
        std::printf("[ info ] peak RSS %ld KiB\n", r.max_rss_kib);
      }
    }
  }
}

TEST(Hostile, RecordsAndAnswersBeyondTheirBounds) {
  struct Case {
    const char* what;
    Mode mode;
    Script (*script)(const Mode&);
    std::string err;  // the whole of standard error, "URL" standing for the answer's URL
  };
  const std::string mib17(17u << 20, 'x');
  static std::string big;  // shared by the captureless scripts below
  big = mib17;
  const std::vector<Case> cases = {
      {"a 17 MiB record", mode("ollama", true),
       [](const Mode& m) {
         return Script{}.send(chunked_head(m) + chunk(R"({"response":")" + big + "\"}\n")).hang();
       },
       "Ollama error: Failed to read response: a record longer than 16 MiB\n"},
      {"a 17 MiB event line", mode("gigachat", true),
       [](const Mode& m) { return Script{}.send(chunked_head(m) + chunk("data: " + big)).hang(); },
       "StreamError(\"event-stream line longer than 16 MiB\")\n"},
      {"17 MiB of data lines in one event", mode("gigachat", true),
       [](const Mode& m) {
         std::string lines;
         for (std::size_t i = 0; i < 17; ++i) lines += "data: " + big.substr(0, 1u << 20) + "\n";
         return Script{}.send(chunked_head(m) + chunk(lines)).hang();
       },
       "StreamError(\"event data longer than 16 MiB\")\n"},
      {"a 65 MiB whole answer", mode("ollama", false),
       [](const Mode&) {
         return Script{}
             .send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(65u << 20) + "\r\n\r\n{\"response\":\"")
             .hang();
       },
       "Ollama error: Failed to read response: request or response body error for url "
       "(URL/api/generate): body larger than 64 MiB\n"},
      {"a 65 MiB whole answer", mode("gigachat", false),
       [](const Mode&) {
         return Script{}
             .send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(65u << 20) + "\r\n\r\n{\"choices\":")
             .hang();
       },
       "HttpError(\"request or response body error for url (URL/api/v1/chat/completions): body "
       "larger than 64 MiB (status 200 OK)\")\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.what) + ", " + k.mode.name());
    HostileCast c;
    const RunResult r = c.run(k.mode, k.script(k.mode));
    EXPECT_EQ(r.status, k.mode.failure_status()) << r.err.substr(0, 300);
    EXPECT_EQ(r.out, kAnnounce);
    std::string err = k.err;
    if (auto at = err.find("URL"); at != std::string::npos) err.replace(at, 3, c.server.url());
    EXPECT_EQ(r.err, err);
    if (plain_heap()) {
      EXPECT_LT(r.max_rss_kib, kSmallKiB) << "peak RSS in KiB";
      std::printf("[ info ] peak RSS %ld KiB\n", r.max_rss_kib);
    }
  }
  big.clear();
  big.shrink_to_fit();
}

TEST(Hostile, WholeAnswerOfUnannouncedLengthBeyondTheBound) {
  // Chunked, the length is known only as it arrives: the answer is refused once it passes
  // 64 MiB, having been held once.
  for (const Mode& m : kModes) {
    if (m.stream) continue;
    SCOPED_TRACE(m.name());
    std::vector<std::string> pieces(65, std::string(1u << 20, 'x'));
    pieces.front() = "{\"response\":\"" + pieces.front();
    HostileCast c;
    const RunResult r = c.run(m, chunked(200, {{"Content-Type", "application/json"}}, pieces));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_TRUE(contains(r.err, "body larger than 64 MiB")) << r.err.substr(0, 300);
    if (plain_heap()) {
      EXPECT_LT(r.max_rss_kib, 96 * 1024) << "peak RSS in KiB";
    }
  }
}

TEST(Hostile, EndlessCommentsAreSkippedWithoutBeingKept) {
  const Mode m = mode("gigachat", true);
  std::string body = ":" + std::string(40u << 20, 'c') + "\n" + giga_event("one") + ":\n" +
                     giga_event("two") + kDone;
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < body.size(); at += 1u << 20)
    pieces.push_back(body.substr(at, 1u << 20));
  body.clear();
  HostileCast c;
  const RunResult r = c.run(m, chunked(200, {{"Content-Type", "text/event-stream"}}, pieces));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnnounce + "onetwo");
  EXPECT_EQ(r.err, "");
  if (plain_heap()) {
    EXPECT_LT(r.max_rss_kib, kSmallKiB) << "peak RSS in KiB";
  }
}

TEST(Hostile, TwoHundredMegabytesStreamedStayFlat) {
  if (!plain_heap()) GTEST_SKIP() << "memory figures need the plain heap (and time)";
  for (const BackEnd* backend : back_ends()) {
    const Mode m{backend, true};
    SCOPED_TRACE(m.name());
    // 200 pieces of 1 MB, each a run of records of about 1000 bytes, then the end.
    std::vector<std::string> pieces;
    std::size_t total = 0;
    for (int p = 0; p < 200; ++p) {
      std::vector<std::string> texts;
      for (int i = 0; i < 1000; ++i) {
        texts.emplace_back(1000, static_cast<char>('a' + (p + i) % 26));
        total += texts.back().size();
      }
      std::string piece;
      for (const std::string& record : m.body(texts, false)) piece += record;
      pieces.push_back(std::move(piece));
    }
    const std::vector<std::string> end = m.body({""});
    pieces.insert(pieces.end(), end.begin(), end.end());
    HostileCast c;
    const RunResult r = c.run(m, chunked(200, {{"Content-Type", m.type()}}, pieces));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.size(), kAnnounce.size() + total);
    EXPECT_LT(r.max_rss_kib, kSmallKiB) << "peak RSS in KiB";
    std::printf("[ info ] %s: %zu bytes, peak RSS %ld KiB\n", m.name().c_str(), total,
                r.max_rss_kib);
  }
}

TEST(Hostile, NonBlockingOutputsWithASlowReaderGetEveryByte) {
  // The reader waits before reading anything, so the pipe fills and every later write of the
  // answer would block: each must wait and go on.
  std::string text;
  for (std::size_t i = 0; text.size() < 400'000; ++i)
    text += std::to_string(i) + " " + std::string(90, static_cast<char>('a' + i % 26)) + "\n";
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    std::vector<std::string> parts;
    for (std::size_t at = 0; at < text.size(); at += 5000) parts.push_back(text.substr(at, 5000));
    const std::vector<std::string> pieces = m.body(parts);
    const std::string expected = m.answered(text);
    HostileCast c;
    NetCast::expect(c.server, m, chunked(200, {{"Content-Type", m.type()}}, pieces));
    Child child({"cast", "-n", "t", "-m", m.model(), "--stream", m.stream ? "true" : "false", "why",
                 "is", "the", "sky", "blue?"},
                c.box.env, c.box.work, true);
    std::this_thread::sleep_for(500ms);
    const RunResult r = child.finish(60s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), kAnnounce.size() + expected.size());
    EXPECT_TRUE(r.out == kAnnounce + expected);
  }
  // Standard error too: the longest message, an error body cut at its bound, arrives whole.
  const std::string body(300'000, 'e');
  HostileCast c;
  c.server.expect(reply(500, {{"Content-Type", "text/plain"}}, body));
  Child child({"cast", "-n", "t", "-m", "ollama/m", "--stream", "true", "hi"}, c.box.env,
              c.box.work, true);
  std::this_thread::sleep_for(500ms);
  const RunResult r = child.finish(60s);
  EXPECT_EQ(r.status, 3);
  // Shown bounded: the start of the body and the mark that it was cut.
  EXPECT_EQ(r.err, "Ollama error: " + body.substr(0, 4096) + "…\n");
}

TEST(Hostile, ServerTextOnStandardErrorCannotDriveTheTerminal) {
  // ESC (a colour and a screen clear), CR (rewrites the line), U+009B (the C1 CSI), BEL; line
  // feed and tab stay, and the text around them is kept as it is.
  const std::string nasty =
      "bad\x1b[31mred\x1b[2J\rover\xc2\x9b"
      "1m\x07\tok\nnext é";
  const std::string shown = "bad\\u{1b}[31mred\\u{1b}[2J\\rover\\u{9b}1m\\u{7}\tok\nnext é";
  struct Case {
    const char* what;
    Mode mode;
    bool token_error;  // the token endpoint refuses (GigaChat)
    Script answer;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"an error body", mode("ollama", true), false,
       reply(500, {{"Content-Type", "text/plain"}}, nasty), "Ollama error: " + shown + "\n"},
      {"an error record in the stream", mode("ollama", true), false,
       chunked(200, {{"Content-Type", "application/x-ndjson"}},
               {"{\"error\":" + json(nasty).dump() + "}\n"}),
       "Ollama error: " + shown + "\n"},
      {"an error record as the whole answer", mode("ollama", false), false,
       reply(200, {{"Content-Type", "application/json"}}, "{\"error\":" + json(nasty).dump() + "}"),
       "Ollama error: " + shown + "\n"},
      {"the token endpoint's message", mode("gigachat", true), true,
       reply(401, {{"Content-Type", "application/json"}},
             "{\"code\":1,\"message\":" + json(nasty).dump() + "}"),
       "HttpError(\"Error getting access token: bad\\u{1b}[31mred\\u{1b}[2J\\rover\\u{9b}1m\\u{7}"
       "\\tok\\nnext é\")\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.what) + ", " + k.mode.name());
    NetCast c;
    ScriptedServer server;
    c.aim(*k.mode.backend, server);
    server.expect(k.answer);
    const RunResult r = c.cast(k.mode.model(), k.mode.stream);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_EQ(r.err, k.err);
  }
  // The answer itself, on standard output, stays byte for byte what the server sent.
  NetCast c;
  ScriptedServer server;
  c.aim("ollama", server);
  server.expect(chunked(200, {{"Content-Type", "application/x-ndjson"}},
                        {R"({"model":"m","created_at":"c","response":)" + json(nasty).dump() +
                         R"(,"done":true})"
                         "\n"}));
  const RunResult r = c.cast("ollama/m", true);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, kAnnounce + nasty);
}

TEST(Hostile, RecordsWithNoWhiteSpaceBetweenThem) {
  const std::string one = R"({"model":"m","created_at":"c","response":"one","done":false})";
  const std::string two = R"({"model":"m","created_at":"c","response":"t}w\"o{","done":false})";
  const std::string three = R"({"model":"m","created_at":"c","response":"three","done":true})";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"two records in one line", {one + two + "\n"}, "onet}w\"o{"},
      {"split inside the second", {one + two.substr(0, 20), two.substr(20) + "\n"}, "onet}w\"o{"},
      {"white space between, three in a line",
       {one + " \t" + two + three + "\n"},
       "onet}w\"o{three"},
      {"garbage: the rest of its line is dropped",
       {one + "garbage" + two + "\n" + three + "\n"},
       "onethree"},
      {"a record that never closes drops its line",
       {"{\"model\":" + two + "\n" + one + "\n"},
       "one"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    NetCast c;
    ScriptedServer server;
    c.aim("ollama", server);
    std::vector<std::string> pieces = k.pieces;
    pieces.push_back(ollama_record("", true));
    server.expect(chunked(200, {{"Content-Type", "application/x-ndjson"}}, pieces, 10ms));
    const RunResult r = c.cast("ollama/m", true);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnnounce + k.out);
    EXPECT_EQ(r.err, "");
  }
}

/// A listening socket that never accepts: connections complete in the kernel and then hear
/// nothing, so a TLS handshake with it never ends.
struct SilentListener {
  int fd = -1;
  std::uint16_t port = 0;
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("listen failed");
    port = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd); }
};

TEST(Hostile, TimeLimitsFireOnSilenceAndNeverOnASteadyStream) {
  const std::string limits = "[net]\nconnect_timeout = 1\nidle_timeout = 0.5\n";
  // Connecting: a TLS handshake that is never answered.
  for (const Mode& m : kModes) {
    SCOPED_TRACE("connect, " + m.name());
    SilentListener silent;
    NetCast c;
    const std::string url = "https://127.0.0.1:" + std::to_string(silent.port);
    c.net_section = limits;
    c.aim(*m.backend, url, silent.port);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = c.cast(m.model(), m.stream);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kAnnounce);
    const std::string err = "error sending request for url (" + url + m.backend->first_path() +
                            "): no connection within 1 s (net.connect_timeout)";
    EXPECT_EQ(r.err, m.backend->network_failure(err, m.stream));
  }
  // Waiting for the answer: silence before the header, and in the middle of the body.
  for (const Mode& m : kModes) {
    for (bool header_sent : {false, true}) {
      SCOPED_TRACE(std::string(header_sent ? "silent body, " : "silent header, ") + m.name());
      HostileCast c;
      c.net_section = limits;
      c.write();
      Script silent;
      if (header_sent) silent.send(chunked_head(m));
      silent.hang();
      const RunResult r = c.run(m, silent);
      const std::string url = c.server.url() + m.path();
      const std::string err =
          std::string(header_sent ? "request or response body error" : "error sending request") +
          " for url (" + url + "): no data from the server for 0.5 s (net.idle_timeout)";
      EXPECT_EQ(r.status, m.failure_status()) << r.err;
      EXPECT_EQ(r.out, kAnnounce);
      EXPECT_TRUE(contains(r.err, err)) << r.err;
    }
  }
  // A slow but steady stream: a piece every 200 ms for three seconds, well past both limits.
  for (const BackEnd* backend : back_ends()) {
    const Mode m{backend, true};
    SCOPED_TRACE("steady, " + m.name());
    std::vector<std::string> texts;
    std::string expected;
    for (int i = 0; i < 15; ++i) {
      texts.push_back(std::to_string(i) + ",");
      expected += texts.back();
    }
    texts.emplace_back();  // the end, in a piece of its own
    const std::vector<std::string> pieces = m.body(texts);
    HostileCast c;
    c.net_section = limits;
    c.write();
    const RunResult r = c.run(m, chunked(200, {{"Content-Type", m.type()}}, pieces, 200ms));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnnounce + expected);
  }
}

}  // namespace
}  // namespace test
