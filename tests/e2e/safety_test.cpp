// One table of what a server can send to do harm, run against every back end of the casting
// modes, whole and streamed: the secrets of the cast echoed back in every form, control
// characters for the debug log, error bodies far larger than any message, and answers that end
// without their protocol's end marker. Each row checks that nothing crashed, the exit status and
// the message, and that no secret reaches standard error (the debug log on) or what brolt itself
// writes on standard output (the answer's own bytes aside).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "e2e/modes.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

using nlohmann::json;

const std::string kAnnounce = announcement("t");

/// Every secret of the cast: the GigaChat credential and the access token it obtains, the
/// chat-completions key.
const std::vector<std::string> kSecrets = {kGigaCredential, kGigaAccess, kOpenAIKey};

/// Each secret as a server could echo it inside a JSON string: as it is, its first character
/// \u-escaped, its second as a JSON escape of either case, repeated, back to back.
std::string echoed_in_json() {
  std::string out = "echo:";
  for (const std::string& s : kSecrets) {
    char first[8];
    std::snprintf(first, sizeof first, "\\u%04x", static_cast<unsigned char>(s[0]));
    char second[8];
    std::snprintf(second, sizeof second, "\\u%04X", static_cast<unsigned char>(s[1]));
    out += " " + s + " " + first + s.substr(1) + " " + s.substr(0, 1) + second + s.substr(2) + " " +
           s + s;
  }
  return out;
}

/// Where a secret shows: standard error whole, and standard output less the answer's text. The
/// secrets the settings hold count for every back end; the access token only where one was
/// obtained (a cast that never asked for it cannot be shown it).
void expect_no_secret(const RunResult& r, bool token_obtained, const std::string& answer = {}) {
  std::string out = r.out;
  if (!answer.empty())
    if (auto at = out.find(answer); at != std::string::npos) out.erase(at, answer.size());
  for (const std::string& s : kSecrets) {
    if (s == kGigaAccess && !token_obtained) continue;
    // The tail catches an echo whose first character was escaped.
    const std::string tail = s.substr(2);
    EXPECT_EQ(r.err.find(tail), std::string::npos) << s << " on standard error:\n"
                                                   << r.err.substr(0, 2000);
    EXPECT_EQ(out.find(tail), std::string::npos) << s << " on standard output:\n" << out;
  }
}

/// A sandbox whose settings aim every back end at one scripted server.
struct SafetyCast : NetCast {
  ScriptedServer server;
  SafetyCast() {
    ollama(server);
    giga(server);
    openai(server);
  }
  /// Queues the token answer when `m` needs one, then `answer`; runs the cast with the debug
  /// log on.
  RunResult cast_with(const Mode& m, Script answer, bool debug = true) {
    if (m.backend == Backend::giga) server.expect(giga_token_reply());
    server.expect(std::move(answer));
    if (debug) box.env["BROLT_LOG"] = "debug";
    return cast(m.model(), m.stream);
  }
};

TEST(EveryBackEnd, EchoedSecretsAreRedactedEverywhereShown) {
  const std::string echo = echoed_in_json();
  struct Row {
    const char* what;
    std::function<Script(const Mode&)> answer;
    bool fails;
  };
  const std::vector<Row> rows = {
      {"a refusal whose message echoes them",
       [&](const Mode&) {
         return reply(401, {{"Content-Type", "application/json"}},
                      R"({"error":{"message":")" + echo + R"("},"message":")" + echo + R"("})");
       },
       true},
      {"a refusal that is not JSON",
       [&](const Mode&) {
         return reply(500, {{"Content-Type", "text/plain"}}, echo);
       },
       true},
      {"an error report inside a successful answer",
       [&](const Mode& m) {
         if (m.backend == Backend::ollama)
           return chunked(200, {{"Content-Type", m.type()}}, {R"({"error":")" + echo + "\"}\n"});
         if (m.backend == Backend::openai && m.stream)
           return chunked(200, {{"Content-Type", m.type()}},
                          {R"(data: {"error":{"message":")" + echo + "\"}}\n\n"});
         if (m.stream)  // a chunk that cannot be read, shown as an error item; then no end
           return chunked(200, {{"Content-Type", m.type()}}, {"data: {\"" + echo + "\n\n"});
         return reply(200, {{"Content-Type", "application/json"}},
                      R"({"error":{"message":")" + echo + R"("}})");
       },
       true},
      {"an answer that echoes them, logged",
       [&](const Mode& m) {
         // Split across pieces: the body as the debug log shows it is whole.
         const std::string body = m.body({"ok"})[0];
         std::string member = R"("x":")" + echo + "\",";
         std::string first = body.substr(0, 1) + member.substr(0, member.size() / 2);
         std::string second = member.substr(member.size() / 2) + body.substr(1);
         std::vector<std::string> pieces = {first, second};
         if (m.stream) {
           pieces = m.body({"ok"});
           if (m.backend == Backend::ollama) pieces[0].insert(1, member);
         }
         return chunked(200, {{"Content-Type", m.type()}}, pieces);
       },
       false},
  };
  for (const Row& row : rows) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(row.what) + ", " + m.name());
      SafetyCast c;
      const RunResult r = c.cast_with(m, row.answer(m));
      if (row.fails) {
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_LT(r.status, 128) << "killed by a signal";
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.ends_with(m.answered("ok"))) << r.out;
      }
      expect_no_secret(r, m.backend == Backend::giga);
      // Ollama and chat-completions show the server's words (GigaChat names only the status).
      if (row.fails && m.backend != Backend::giga) {
        EXPECT_NE(r.err.find("<redacted>"), std::string::npos) << r.err.substr(0, 2000);
      }
    }
  }
  // The token endpoint itself refusing, with the credential echoed in its message.
  for (bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "token refused, streamed" : "token refused, whole");
    SafetyCast c;
    c.server.expect(reply(401, {{"Content-Type", "application/json"}},
                          R"({"code":401,"message":")" + echo + "\"}"));
    c.box.env["BROLT_LOG"] = "debug";
    const RunResult r = c.cast("giga", stream);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.err.find("HttpError(\"Error getting access token: echo: <redacted>") !=
                std::string::npos)
        << r.err;
    expect_no_secret(r, false);
  }
}

TEST(EveryBackEnd, WhatBroltWritesItselfHoldsNoSecret) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    SafetyCast c;
    const RunResult r = c.cast(m.model(), m.stream, {"--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(kAnnounce)) << r.out;
    expect_no_secret(r, false);
  }
}

TEST(EveryBackEnd, TheDebugLogCannotDriveTheTerminal) {
  const std::string nasty = "\x1b]0;PWNED\x07\x1b[2J";
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    SafetyCast c;
    // The answer's own text is written as it came; the log shows the body escaped.
    std::vector<std::string> pieces = m.body({"ok"});
    if (!m.stream)
      pieces[0].insert(1, R"("x":)" + json(nasty).dump() + ",");
    else
      pieces.push_back(nasty);  // after the end, or as a last broken line
    const RunResult r = c.cast_with(m, chunked(200, {{"Content-Type", m.type()}}, pieces));
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
    EXPECT_LT(r.status, 128);
  }
}

TEST(EveryBackEnd, ErrorBodiesAreShownBounded) {
  const std::string body(16u << 20, '\x01');
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    SafetyCast c;
    const RunResult r =
        c.cast_with(m, reply(500, {{"Content-Type", "text/plain"}}, body), /*debug=*/false);
    EXPECT_EQ(r.status, m.failure_status()) << r.err.substr(0, 300);
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_TRUE(r.err.starts_with(m.failure_prefix())) << r.err.substr(0, 300);
    // At most the bound of the server's bytes, each escaped, and the words around them.
    EXPECT_LT(r.err.size(), 32u * 1024) << r.err.substr(0, 300);
    EXPECT_EQ(r.err.find('\x01'), std::string::npos);
  }
}

TEST(EveryBackEnd, AnAnswerWithoutItsEndMarkerIsCutShort) {
  /// What a back end says of an answer that ended without its marker (streamed), or of a whole
  /// answer that says it is not done.
  const auto cut_short = [](const Mode& m) -> std::string {
    const std::string it = m.stream ? "stream" : "body";
    if (m.backend == Backend::ollama)
      return "Ollama error: the answer was cut short: the " + it +
             " ended before a record with \"done\": true\n";
    if (m.backend == Backend::openai)
      return "OpenAI error: the answer was cut short: the " + it +
             " ended before a finish_reason or [DONE]\n";
    return "StreamError(\"Stream ended\")\n";
  };
  struct Row {
    const char* what;
    std::function<Script(const Mode&)> answer;
    std::string out;  // after the announcement, where the answer was cut short
  };
  const std::vector<Row> rows = {
      {"the chunked body ends",
       [](const Mode& m) {
         return chunked(200, {{"Content-Type", m.type()}}, m.body({"one", "two"}, false));
       },
       "onetwo"},
      {"the connection closes",
       [](const Mode& m) {
         std::string body;
         for (const std::string& piece : m.body({"one", "two"}, false)) body += piece;
         return Script{}
             .send("HTTP/1.1 200 OK\r\nContent-Type: " + m.type() + "\r\n\r\n" + body)
             .close();
       },
       "onetwo"},
      {"an empty body",
       [](const Mode& m) {
         return reply(200, {{"Content-Type", m.type()}}, "");
       },
       ""},
      {"every record skipped",
       [](const Mode& m) {
         return chunked(
             200, {{"Content-Type", m.type()}},
             {m.backend == Backend::ollama ? "{\"response\":1}\n{\"x\"\n" : "data: {\"x\"\n\n"});
       },
       ""},
  };
  for (const Row& row : rows) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(row.what) + ", " + m.name());
      SafetyCast c;
      const RunResult r = c.cast_with(m, row.answer(m), /*debug=*/false);
      EXPECT_LT(r.status, 128) << "killed by a signal";
      if (m.stream) {
        EXPECT_EQ(r.status, m.failure_status()) << r.err;
        EXPECT_TRUE(r.out == kAnnounce + row.out) << r.out;
        EXPECT_TRUE(r.err.ends_with(cut_short(m))) << r.err;
        continue;
      }
      // A whole answer has no end but its body's; only Ollama's says whether it is done.
      if (m.backend == Backend::ollama && !row.out.empty()) {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, kAnnounce + row.out + "\n");
        EXPECT_EQ(r.err, cut_short(m));
      } else if (row.out.empty()) {
        // Not an answer at all: each back end's own words (GigaChat's name the reader's fault).
        EXPECT_EQ(r.status, 3) << r.err;
        if (m.backend != Backend::giga) {
          EXPECT_TRUE(r.err.starts_with(m.failure_prefix())) << r.err;
        }
        if (m.backend == Backend::ollama && std::string(row.what) == "an empty body") {
          EXPECT_EQ(r.err, cut_short(m));
        }
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, kAnnounce + m.answered(row.out));
      }
    }
  }
}

}  // namespace
}  // namespace test
