// One table of what a server can send to do harm, run against every back end of the casting
// modes, whole and streamed: the secrets of the cast echoed back in every form, control
// characters for the debug log, error bodies far larger than any message, and answers that end
// without their protocol's end marker. Each row checks that nothing crashed, the exit status and
// the message, and that no secret reaches standard error (the debug log on) or what brolt itself
// writes on standard output (the answer's own bytes aside).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/giga_cast.hpp"
#include "e2e/modes.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

using nlohmann::json;

const std::string kAnnounce = announcement("t");

/// Every secret of the cast: those the settings of every back end hold, and those a server
/// hands over (an access token).
const std::vector<std::string>& all_secrets() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (const BackEnd* b : back_ends()) {
      for (const std::string& s : b->secrets()) out.push_back(s);
      for (const std::string& s : b->obtained()) out.push_back(s);
    }
    return out;
  }();
  return all;
}

/// Each secret as a server could echo it inside a JSON string: as it is, its first character
/// \u-escaped, its second as a JSON escape of either case, repeated, back to back.
std::string echoed_in_json() {
  std::string out = "echo:";
  for (const std::string& s : all_secrets()) {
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
/// secrets the settings hold count for every back end; those a server hands over only for the
/// back end that was handed them, `obtained_by` (a cast that never asked for one cannot be
/// shown it).
void expect_no_secret(const RunResult& r, const BackEnd* obtained_by,
                      const std::string& answer = {}) {
  std::string out = r.out;
  if (!answer.empty())
    if (auto at = out.find(answer); at != std::string::npos) out.erase(at, answer.size());
  std::vector<std::string> secrets;
  for (const BackEnd* b : back_ends()) {
    for (const std::string& s : b->secrets()) secrets.push_back(s);
    if (b == obtained_by)
      for (const std::string& s : b->obtained()) secrets.push_back(s);
  }
  for (const std::string& s : secrets) {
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
  SafetyCast() { aim_all(server); }
  /// Queues what `m` asks for before the answer (a token), then `answer`; runs the cast with the
  /// debug log on.
  RunResult cast_with(const Mode& m, Script answer, bool debug = true) {
    expect(server, m, std::move(answer));
    if (debug) box.env["BROLT_LOG"] = "debug";
    return cast(m.model(), m.stream);
  }
};

TEST(EveryBackEnd, EchoedSecretsAreRedactedEverywhereShown) {
  const std::string echo = echoed_in_json();
  struct Row {
    const char* what;
    std::function<std::optional<Script>(const Mode&)> answer;  // nullopt: none in that mode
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
       [&](const Mode& m) -> std::optional<Script> {
         const auto report = m.backend->error_report(echo, m.stream);
         if (!report) return std::nullopt;
         return chunked(200, {{"Content-Type", m.type()}}, *report);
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
         if (m.stream) {  // in the first record or event
           pieces = m.body({"ok"});
           pieces[0].insert(pieces[0].find('{') + 1, member);
         }
         return chunked(200, {{"Content-Type", m.type()}}, pieces);
       },
       false},
  };
  for (const Row& row : rows) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(row.what) + ", " + m.name());
      std::optional<Script> answer = row.answer(m);
      if (!answer) continue;
      SafetyCast c;
      const RunResult r = c.cast_with(m, std::move(*answer));
      if (row.fails) {
        EXPECT_NE(r.status, 0) << r.err;
        EXPECT_LT(r.status, 128) << "killed by a signal";
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out.ends_with(m.answered("ok"))) << r.out;
      }
      expect_no_secret(r, m.backend);
      // Where the failure quotes the server's words, the echo is in them, redacted.
      if (row.fails && m.backend->shows_server_words()) {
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
    expect_no_secret(r, nullptr);
  }
}

TEST(EveryBackEnd, WhatBroltWritesItselfHoldsNoSecret) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    SafetyCast c;
    const RunResult r = c.cast(m.model(), m.stream, {"--dry-run"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(kAnnounce)) << r.out;
    expect_no_secret(r, nullptr);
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
  const auto cut_short = [](const Mode& m) { return m.backend->cut_short(m.stream); };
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
         return chunked(200, {{"Content-Type", m.type()}}, {m.backend->skipped_records()});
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
      // A whole answer has no end but its body's, unless it says whether it is done.
      if (m.backend->whole_says_done() && !row.out.empty()) {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, kAnnounce + row.out + "\n");
        EXPECT_EQ(r.err, cut_short(m));
      } else if (row.out.empty()) {
        // Not an answer at all: each back end's own words.
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(r.err.starts_with(m.backend->unreadable_prefix(m.stream))) << r.err;
        if (m.backend->whole_says_done() && std::string(row.what) == "an empty body") {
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
