// JSON from a server that is costly or wrong in its shape rather than its size, end to end
// through the built binary, for every casting mode: nesting far past the bound (refused with an
// error that names the bound, never a crash), invalid JSON in a member that is not read (refused,
// never printed), and answers dense in structure (read, with peak memory bounded by the body's
// size whatever its shape).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "e2e/child.hpp"
#include "e2e/modes.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

using namespace std::chrono_literals;

const std::string kAnnounce = announcement("t");

/// Whether memory figures mean anything: the plain heap, no wrapper.
bool plain_heap() { return !kInstrumented && !::getenv("BROLT_TEST_WRAPPER"); }

struct LimitCast : NetCast {
  ScriptedServer server;
  LimitCast() { aim_all(server); }
  /// Casts in mode `m` against `body`, sent chunked in pieces of 64 KiB, watching its memory.
  RunResult run(const Mode& m, const std::string& body) {
    for (const Script& first : m.backend->prelude()) server.expect(first);
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < body.size(); at += 65536)
      pieces.push_back(body.substr(at, 65536));
    server.expect(chunked(200, {{"Content-Type", m.type()}}, pieces));
    Child child({"cast", "-n", "t", "-m", m.model(), "--stream", m.stream ? "true" : "false", "why",
                 "is", "the", "sky", "blue?"},
                box.env, box.work);
    return child.finish(120s);
  }
};

TEST(JsonLimits, NestingFarPastTheBoundIsRefusedWithoutACrash) {
  // 100,000 levels in a member that is not read: a recursive walk would overflow the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    LimitCast c;
    const RunResult r = c.run(m, m.body_beside(deep));
    ASSERT_FALSE(r.timed_out);
    const Refusal want = m.json_refusal("nested deeper than 1024 levels",
                                        "nested deeper than 1024 levels at line 1 column 1029");
    EXPECT_EQ(r.status, want.status) << r.err;
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_EQ(r.err.substr(0, want.err.size()), want.err);
  }
}

TEST(JsonLimits, InvalidJsonInAMemberThatIsNotReadIsRefused) {
  struct Case {
    const char* x;
    const char* cause;  // the JSON reader's words
    const char* giga_cause;
  } cases[] = {
      {"NaN", "expected a value", "expected value at line 1 column 6"},
      {"[1,tru]", "misspelt true, false or null", "expected value at line 1 column 9"},
      {R"({"a" "b"})", "unexpected character", "invalid JSON structure at line 1 column 11"},
      {"[,,,]", "expected a value", "expected value at line 1 column 7"},
  };
  for (const Mode& m : kModes) {
    for (const Case& k : cases) {
      SCOPED_TRACE(m.name() + ": " + k.x);
      LimitCast c;
      const RunResult r = c.run(m, m.body_beside(k.x));
      const Refusal want = m.json_refusal(k.cause, k.giga_cause);
      EXPECT_EQ(r.status, want.status) << r.err;
      EXPECT_EQ(r.out, kAnnounce);  // the text beside the bad member is never shown
      EXPECT_EQ(r.err.substr(0, want.err.size()), want.err) << r.err;
    }
  }
}

TEST(JsonLimits, MemoryFollowsTheBodysSizeNotItsShape) {
  // Whole, a large body; streamed, one record just under the 16 MiB bound of a record: dense in
  // structure (an array of small numbers, as Ollama's own context is), or all text, plain or
  // full of escapes (the text is held where the record was read, never copied on its way out).
  const std::size_t whole_size = (plain_heap() ? 40u : 4u) << 20;
  const std::size_t record_size = (plain_heap() ? 15u : 2u) << 20;
  enum class Shape { dense, text, escaped_text };
  const std::pair<Shape, const char*> shapes[] = {
      {Shape::dense, "dense"}, {Shape::text, "text"}, {Shape::escaped_text, "escaped text"}};
  for (const Mode& m : kModes) {
    for (const auto& [shape, shape_name] : shapes) {
      SCOPED_TRACE(m.name() + ", " + shape_name);
      const std::size_t size = m.stream ? record_size : whole_size;
      std::string answer = "ok";
      std::string body;
      if (shape == Shape::dense) {
        std::string dense = "[0";
        dense.reserve(size);
        while (dense.size() < size) dense += ",0";
        dense += "]";
        body = m.body_beside(dense);
      } else {
        const std::string unit = shape == Shape::text ? "plain text " : "\"a\"\tb\n";
        answer.clear();
        // Escaped, each unit takes twice its size in the body.
        const std::size_t text_size = shape == Shape::text ? size : size / 2;
        while (answer.size() < text_size) answer += unit;
        for (const std::string& piece : m.body({answer})) body += piece;
      }
      LimitCast c;
      const RunResult r = c.run(m, body);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out == kAnnounce + m.answered(answer)) << r.out.size() << " bytes written";
      if (plain_heap()) {
        const long body_kib = static_cast<long>(body.size() / 1024);
        if (m.stream)
          EXPECT_LT(r.max_rss_kib, 32 * 1024) << "peak RSS in KiB";
        else
          EXPECT_LE(r.max_rss_kib, 2 * body_kib + 16 * 1024) << "peak RSS in KiB";
      }
      std::printf("[ info ] %s: %s body of %zu bytes, peak RSS %ld KiB\n", m.name().c_str(),
                  shape_name, body.size(), r.max_rss_kib);
    }
  }
}

}  // namespace
}  // namespace test
