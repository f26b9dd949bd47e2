// Faults of the server and the network, end to end through the built binary, for every back end
// and both answer modes: a connection that breaks or stalls at each stage of the answer, bodies
// framed in the less common ways HTTP allows, answers we never asked for (redirects, compressed
// bodies), certificates that must not be trusted, a slow drip and a very long answer. Each case
// checks the exit status, what reached standard output and that standard error names the cause.

#include <gtest/gtest.h>

#include <openssl/opensslv.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/child.hpp"
#include "e2e/giga_cast.hpp"
#include "e2e/modes.hpp"
#include "e2e/net_cast.hpp"

#define BROLT_TEXT_OF(x) #x
#define BROLT_TEXT(x) BROLT_TEXT_OF(x)

namespace test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kAnnounce = announcement("t");

/// What standard error starts with when the answer fails after it began.
std::string failure_prefix(const Mode& m) {
  return m.stream ? m.backend->read_failure_prefix(true) : m.failure_prefix();
}

/// A whole GigaChat answer saying `text` (JSON-escaped here).
std::string giga_completion(const std::string& text) {
  return R"({"choices":[{"message":{"role":"assistant","content":)" + json(text).dump() +
         R"(},"index":0,"finish_reason":"stop"}],"created":1,"model":"GigaChat:2",)"
         R"("object":"chat.completion","usage":{"prompt_tokens":1,"completion_tokens":2,)"
         R"("total_tokens":3}})";
}

std::string content_type(const Mode& m) { return m.type(); }

/// The body of the answer saying "one" then "two", unframed: one piece per record (streamed)
/// or the whole body as one piece.
std::vector<std::string> records(const Mode& m) { return m.body({"one", "two"}); }

/// That answer as wire bytes, framed as a server usually frames it.
struct Wire {
  std::string head;   ///< status line and headers, up to and including the blank line
  std::string first;  ///< the body bytes that carry "one" whole (streamed), or half the body
  std::string rest;   ///< the remaining body bytes
};

Wire wire(const Mode& m) {
  Wire w;
  const std::vector<std::string> body = records(m);
  w.head = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type(m) + "\r\n";
  if (m.stream) {
    w.head += "Transfer-Encoding: chunked\r\n\r\n";
    w.first = chunk(body[0]);
    for (std::size_t i = 1; i < body.size(); ++i) w.rest += chunk(body[i]);
    w.rest += "0\r\n\r\n";
  } else {
    w.head += "Content-Length: " + std::to_string(body[0].size()) + "\r\n\r\n";
    w.first = body[0].substr(0, body[0].size() / 2);
    w.rest = body[0].substr(body[0].size() / 2);
  }
  return w;
}

/// A sandbox whose settings aim every back end at one plain scripted server.
struct FaultCast : NetCast {
  ScriptedServer server;
  FaultCast() { aim_all(server); }
  /// Queues what `m` asks for before the answer (a token), then `answer`; runs the cast.
  RunResult cast_with(const Mode& m, Script answer) {
    expect(server, m, std::move(answer));
    return cast(m.model(), m.stream);
  }
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Faults, RefusedConnection) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    NetCast c;
    const std::uint16_t port = closed_port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    c.aim(*m.backend, url, port);
    const RunResult r = c.cast(m.model(), m.stream);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_EQ(r.err,
              m.backend->network_failure("error sending request for url (" + url +
                                             m.backend->first_path() + "): Connection refused",
                                         m.stream));
  }
}

TEST(Faults, ConnectionBrokenAfterTheAnswerBegan) {
  struct Case {
    const char* what;
    Script (*script)(const Wire&);
    bool first_text_out;  // whether "one" reached stdout (streamed modes only)
    const char* cause;    // named on standard error
  };
  const std::vector<Case> cases = {
      {"reset right after the headers",
       [](const Wire& w) { return Script{}.send(w.head).pause(20ms).reset(); }, false,
       "Connection reset by peer"},
      {"reset in the middle of a record",
       [](const Wire& w) {
         return Script{}.send(w.head + w.first + w.rest.substr(0, 9)).pause(20ms).reset();
       },
       true, "Connection reset by peer"},
      {"stops sending, then closes",
       [](const Wire& w) {
         return Script{}.send(w.head + w.first + w.rest.substr(0, 9)).pause(300ms).close();
       },
       true, "connection closed before message completed"},
  };
  for (const Case& k : cases) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(k.what) + ", " + m.name());
      FaultCast c;
      const RunResult r = c.cast_with(m, k.script(wire(m)));
      EXPECT_EQ(r.status, m.failure_status()) << r.err;
      EXPECT_EQ(r.out, kAnnounce + (m.stream && k.first_text_out ? "one" : ""));
      EXPECT_TRUE(r.err.starts_with(failure_prefix(m))) << r.err;
      EXPECT_TRUE(contains(r.err, k.cause)) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
    }
  }
}

TEST(Faults, UnusualButValidFramingIsRead) {
  struct Case {
    const char* what;
    Script (*script)(const Mode&);
  };
  const std::vector<Case> cases = {
      {"close-delimited HTTP/1.0 body",
       [](const Mode& m) {
         std::string body;
         for (const std::string& record : records(m)) body += record;
         return Script{}
             .send("HTTP/1.0 200 OK\r\nContent-Type: " + content_type(m) + "\r\n\r\n" +
                   body.substr(0, body.size() / 2))
             .pause(5ms)
             .send(body.substr(body.size() / 2))
             .close();
       }},
      {"chunk extensions",
       [](const Mode& m) {
         std::vector<std::string> pieces = records(m);
         if (!m.stream) pieces = {pieces[0].substr(0, 10), pieces[0].substr(10)};
         std::string bytes = "HTTP/1.1 200 OK\r\nContent-Type: " + content_type(m) +
                             "\r\nTransfer-Encoding: chunked\r\n\r\n";
         for (std::size_t i = 0; i < pieces.size(); ++i) {
           char size[32];
           std::snprintf(size, sizeof size, "%zx", pieces[i].size());
           bytes += size + std::string(i % 2 ? ";q=\"a b\";flag" : ";name=value") + "\r\n" +
                    pieces[i] + "\r\n";
         }
         return Script{}.send(bytes + "0;last=yes\r\n\r\n").close();
       }},
  };
  for (const Case& k : cases) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(k.what) + ", " + m.name());
      FaultCast c;
      const RunResult r = c.cast_with(m, k.script(m));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, kAnnounce + m.answered());
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST(Faults, RedirectIsNotFollowed) {
  for (unsigned status : {301u, 302u, 307u, 308u}) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::to_string(status) + ", " + m.name());
      FaultCast c;
      const Script moved = reply(
          status, {{"Location", c.server.url() + "/elsewhere"}, {"Content-Type", "text/plain"}},
          "moved");
      const RunResult r = c.cast_with(m, moved);
      const std::string reason = status == 301   ? "Moved Permanently"
                                 : status == 302 ? "Found"
                                 : status == 307 ? "Temporary Redirect"
                                                 : "Permanent Redirect";
      EXPECT_EQ(r.status, m.failure_status());
      EXPECT_TRUE(r.err.starts_with(
          m.backend->redirected(status, reason, "moved", c.server.url() + m.path(), m.stream)))
          << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
      EXPECT_EQ(r.out, kAnnounce);
      for (const Exchange& x : c.server.requests()) EXPECT_NE(x.target, "/elsewhere");
    }
  }
}

TEST(Faults, RedirectAtTheTokenEndpointIsNotFollowed) {
  for (bool stream : {false, true}) {
    FaultCast c;
    c.server.expect(reply(302, {{"Location", c.server.url() + "/elsewhere"}}, "moved"));
    c.server.expect(giga_token_reply());
    const RunResult r = c.cast("giga", stream);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_TRUE(r.err.starts_with("HttpError(\"error decoding response body")) << r.err;
    ASSERT_EQ(c.server.requests().size(), 1u);
    EXPECT_EQ(c.server.requests()[0].target, "/api/v2/oauth");
  }
}

TEST(Faults, CompressedBodyNeverAskedForIsAClearError) {
  // A gzip member (of "{}"); it is never unpacked, so its content does not matter.
  const std::string gzip(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\xae\x05\x00\x43\xbf\xa6\xa3"
      "\x02\x00\x00\x00",
      22);
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    FaultCast c;
    const std::string type = m.type();
    const RunResult r =
        c.cast_with(m, reply(200, {{"Content-Type", type}, {"Content-Encoding", "gzip"}}, gzip));
    EXPECT_EQ(r.status, m.failure_status()) << r.err;
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_TRUE(r.err.starts_with(failure_prefix(m))) << r.err;
    EXPECT_TRUE(contains(r.err, m.backend->in_message("unsupported content encoding \"gzip\"")))
        << r.err;
  }
  // At the token endpoint.
  FaultCast c;
  c.server.expect(
      reply(200, {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}}, gzip));
  const RunResult r = c.cast("giga", true);
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.err.starts_with("HttpError(\"error decoding response body for url (" +
                                c.server.url() + "/api/v2/oauth): unsupported content encoding"))
      << r.err;
  EXPECT_EQ(c.server.requests().size(), 1u);
}

TEST(Faults, InvalidUtf8InAGigaChatAnswer) {
  // (Ollama records with invalid UTF-8 have their own test: each is skipped.) An event stream
  // that is not UTF-8 is broken where the bad bytes are: the text before them stays, the stream
  // ends with an error item naming the byte offset, and the cast says so with its status.
  {
    FaultCast c;
    const std::string bad =
        "data: {\"choices\":[{\"delta\":{\"content\":\"\xff\xfe\"},"
        "\"index\":0}],\"created\":1,\"model\":\"m\",\"object\":\"o\"}\n\n";
    const RunResult r = c.cast_with(mode("gigachat", true),
                                    chunked(200, {{"Content-Type", "text/event-stream"}},
                                            {giga_event("a"), bad, giga_event("b"), kDone}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, kAnnounce + "a");
    EXPECT_EQ(r.err, "StreamError(\"invalid UTF-8 in the event stream at byte offset " +
                         std::to_string(giga_event("a").size() + bad.find('\xff')) + "\")\n");
  }
  // A whole answer is decoded with the replacement character in place of the bad bytes.
  {
    FaultCast c;
    std::string body = giga_completion("a#b");
    body.replace(body.find('#'), 1, "\xff");
    const Mode whole = mode("gigachat", false);
    const RunResult r =
        c.cast_with(whole, reply(200, {{"Content-Type", "application/json"}}, body));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnnounce + whole.answered("a\xEF\xBF\xBD"
                                                "b"));
  }
}

TEST(Faults, CertificatesThatMustNotBeTrusted) {
  struct Case {
    Cert cert;
    const char* cause;
  };
  const std::vector<Case> cases = {
      {Cert::expired, "certificate verify failed: certificate has expired"},
      {Cert::wrong_host, "certificate verify failed: hostname mismatch"},
      {Cert::self_signed, "certificate verify failed: self-signed certificate"},
  };
  for (const Case& k : cases) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(k.cause) + ", " + m.name());
      ScriptedServer server(k.cert);
      NetCast c;
      c.aim_all(server);
      c.box.env["SSL_CERT_FILE"] = ScriptedServer::ca_file().string();
      NetCast::expect(server, m, reply(200, kJson, m.body({"x"})[0]));
      const RunResult r = c.cast(m.model(), m.stream);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, kAnnounce);
      const std::string url = server.url() + m.backend->first_path();
      const std::string err =
          "error sending request for url (" + url + "): tls handshake failed: " + k.cause;
      EXPECT_EQ(r.err, m.backend->network_failure(err, m.stream));
      EXPECT_TRUE(server.requests().empty());  // nothing sent after the handshake
    }
  }
}

#if BROLT_LAZY_TLS
TEST(Faults, TheTlsLibraryIsLoadedForHttpsOnlyAndItsFailureIsNamed) {
  // A file of the TLS library's name that the loader cannot use, found before the system's:
  // a plain http cast never opens it; an https one fails before anything is sent, naming it.
  const std::string library = "libssl.so." BROLT_TEXT(OPENSSL_SHLIB_VERSION);
  for (const Mode& m : kModes) {
    for (const Tls tls : {Tls::no, Tls::yes}) {
      SCOPED_TRACE(m.name() + (tls == Tls::yes ? ", https" : ", http"));
      ScriptedServer server(tls);
      NetCast c;
      c.aim_all(server);
      c.box.env["SSL_CERT_FILE"] = ScriptedServer::ca_file().string();
      const std::filesystem::path libraries = c.box.work / "libraries";
      std::filesystem::create_directories(libraries);
      std::ofstream(libraries / library).flush();
      c.box.env["LD_LIBRARY_PATH"] = libraries.string();
      const Wire w = wire(m);
      NetCast::expect(server, m, Script{}.send(w.head + w.first + w.rest).close());
      const RunResult r = c.cast(m.model(), m.stream);
      if (tls == Tls::no) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kAnnounce + m.answered());
        EXPECT_EQ(r.err, "");
        continue;
      }
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.out, kAnnounce);
      const std::string err =
          "error sending request for url (" + server.url() + m.backend->first_path() +
          "): could not load the TLS library: " + (libraries / library).string() +
          ": file too short";
      EXPECT_EQ(r.err, m.backend->network_failure(err, m.stream));
      EXPECT_TRUE(server.requests().empty());
    }
  }
}
#endif

TEST(Faults, SlowDripIsWrittenAsItArrives) {
  // The answer's first text comes one byte at a time, then the server goes quiet with the
  // stream open: the text must be on standard output while the stream has not ended.
  for (const BackEnd* backend : back_ends()) {
    const Mode m{backend, true};
    SCOPED_TRACE(m.name());
    NetCast c;
    std::optional<ScriptedServer> server(std::in_place);
    c.aim_all(*server);
    for (Script& s : backend->prelude()) server->expect(std::move(s));
    const Wire w = wire(m);
    Script drip;
    drip.send(w.head);
    for (char byte : w.first) drip.pause(3ms).send(std::string(1, byte));
    drip.hang();
    server->expect(drip);

    Child child({"cast", "-n", "t", "-m", m.model(), "--stream", "true", "hi"}, c.box.env,
                c.box.work);
    EXPECT_TRUE(child.read_until(kAnnounce + "one", 60s)) << child.seen().out;
    server.reset();  // the server goes: the connection closes mid-stream
    const RunResult r = child.finish();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, kAnnounce + "one");
    EXPECT_EQ(r.status, m.failure_status()) << r.err;
    EXPECT_TRUE(r.err.starts_with(failure_prefix(m))) << r.err;
  }
}

TEST(Faults, SlowDripOfAWholeAnswer) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    FaultCast c;
    const Wire w = wire(m);
    Script drip;
    drip.send(w.head);
    for (char byte : w.first + w.rest) drip.pause(1ms).send(std::string(1, byte));
    const RunResult r = c.cast_with(m, drip);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kAnnounce + m.answered());
  }
}

class LongAnswer : public testing::TestWithParam<Mode> {};

TEST_P(LongAnswer, FiftyMegabytes) {
  // Sanitizer builds are slow and keep freed memory in quarantine: a smaller answer there, and
  // the memory bound only where the heap is the plain one.
  const bool plain = !kInstrumented && !::getenv("BROLT_TEST_WRAPPER");
  const std::size_t total = (plain ? 50 : 10) * 1000 * 1000;
  {
    const Mode& m = GetParam();
    std::string body, text;
    std::vector<std::string> parts;
    for (std::size_t i = 0; text.size() < total; ++i) {
      parts.push_back(std::to_string(i) + " " + std::string(1000, static_cast<char>('a' + i % 26)) +
                      "\n");
      text += parts.back();
    }
    for (const std::string& piece : m.body(parts)) body += piece;
    parts.clear();
    const std::string type = content_type(m);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size(); at += 65536)
      pieces.push_back(body.substr(at, 65536));
    body.clear();
    FaultCast c;
    NetCast::expect(c.server, m, chunked(200, {{"Content-Type", type}}, pieces));
    pieces.clear();
    Child child({"cast", "-n", "t", "-m", m.model(), "--stream", m.stream ? "true" : "false", "why",
                 "is", "the", "sky", "blue?"},
                c.box.env, c.box.work);
    const RunResult r = child.finish(100s);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string& out = r.out;
    const std::string expected = kAnnounce + m.answered(text);
    EXPECT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected);
    // Streamed, memory stays flat: well below the answer's size.
    if (plain && m.stream) {
      EXPECT_LT(r.max_rss_kib, 40 * 1024) << "peak RSS in KiB";
    }
    // Whole, the body is held once and the text once more, on every back end.
    if (plain && !m.stream) {
      EXPECT_LT(r.max_rss_kib, 2 * static_cast<long>(total / 1024) + 16 * 1024)
          << "peak RSS in KiB";
    }
    std::printf("[ info ] %s: %zu bytes, peak RSS %ld KiB\n", m.name().c_str(), text.size(),
                r.max_rss_kib);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, LongAnswer, testing::ValuesIn(kModes),
                         [](const testing::TestParamInfo<Mode>& info) {
                           std::string name = info.param.name();
                           name[name.find(' ')] = '_';
                           return name;
                         });

}  // namespace
}  // namespace test
