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
#include <vector>

#include "e2e/child.hpp"
#include "e2e/giga_cast.hpp"
#include "e2e/modes.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

using namespace std::chrono_literals;

const std::string kAnnounce = announcement("t");

/// Whether memory figures mean anything: the plain heap, no wrapper.
bool plain_heap() { return !kInstrumented && !::getenv("BROLT_TEST_WRAPPER"); }

/// The body of an answer saying "ok" whose record holding the text also has the member "x" with
/// the value `x` (written first, so that it is read before the text).
std::string body_with(const Mode& m, const std::string& x) {
  if (m.backend->name() == "ollama") {
    const std::string record = R"({"x":)" + x +
                               R"(,"model":"m","created_at":"c","response":"ok","done":)" +
                               (m.stream ? "false" : "true") + "}";
    return m.stream ? record + "\n" + ollama_record("", true) : record;
  }
  if (m.stream)
    return R"(data: {"x":)" + x +
           R"(,"choices":[{"delta":{"content":"ok"},"index":0}],"created":1,"model":"m",)"
           R"("object":"o"})"
           "\n\n" +
           kDone;
  return R"({"x":)" + x +
         R"(,"choices":[{"message":{"role":"assistant","content":"ok"},"index":0,)"
         R"("finish_reason":"stop"}],"created":1,"model":"m","object":"chat.completion",)"
         R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})";
}

/// The modes these rows have bodies and wordings for. The chat-completions back end's readers
/// meet the same rows in their own tables (tests/openai/), not yet here.
std::vector<Mode> limit_modes() {
  std::vector<Mode> out;
  for (const Mode& m : kModes)
    if (m.backend->name() == "ollama" || m.backend->name() == "gigachat") out.push_back(m);
  return out;
}

struct LimitCast : NetCast {
  ScriptedServer server;
  LimitCast() {
    aim("ollama", server);
    aim("gigachat", server);
  }
  /// Casts in mode `m` against `body`, sent chunked in pieces of 64 KiB, watching its memory.
  RunResult run(const Mode& m, const std::string& body) {
    for (Script& s : m.backend->prelude()) server.expect(std::move(s));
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

/// What a refused record gives in mode `m`: the exit status and the start of standard error
/// (its end names the cause). A streamed Ollama record that cannot be read is passed over; a
/// GigaChat chunk that cannot be read is reported as the stream's error item and the stream
/// goes on to its end.
struct Refusal {
  int status;
  std::string err;
};
Refusal refusal(const Mode& m, const std::string& ollama_cause, const std::string& giga_cause) {
  if (m.backend->name() == "ollama") {
    if (m.stream) return {0, ""};
    return {3, "Ollama error: Invalid response: invalid JSON: " + ollama_cause + "\n"};
  }
  if (m.stream) return {0, "StreamError(\"" + giga_cause};
  return {3, "JSONDeserializationError(\"" + giga_cause};
}

TEST(JsonLimits, NestingFarPastTheBoundIsRefusedWithoutACrash) {
  // 100,000 levels in a member that is not read: a recursive walk would overflow the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const Mode& m : limit_modes()) {
    SCOPED_TRACE(m.name());
    LimitCast c;
    const RunResult r = c.run(m, body_with(m, deep));
    ASSERT_FALSE(r.timed_out);
    const Refusal want = refusal(m, "nested deeper than 1024 levels",
                                 "nested deeper than 1024 levels at line 1 column 1029");
    EXPECT_EQ(r.status, want.status) << r.err;
    EXPECT_EQ(r.out, kAnnounce);
    EXPECT_EQ(r.err.substr(0, want.err.size()), want.err);
  }
}

TEST(JsonLimits, InvalidJsonInAMemberThatIsNotReadIsRefused) {
  struct Case {
    const char* x;
    const char* ollama_cause;
    const char* giga_cause;
  } cases[] = {
      {"NaN", "expected a value", "expected value at line 1 column 6"},
      {"[1,tru]", "misspelt true, false or null", "expected value at line 1 column 9"},
      {R"({"a" "b"})", "unexpected character", "invalid JSON structure at line 1 column 11"},
      {"[,,,]", "expected a value", "expected value at line 1 column 7"},
  };
  for (const Mode& m : limit_modes()) {
    for (const Case& k : cases) {
      SCOPED_TRACE(m.name() + ": " + k.x);
      LimitCast c;
      const RunResult r = c.run(m, body_with(m, k.x));
      const Refusal want = refusal(m, k.ollama_cause, k.giga_cause);
      EXPECT_EQ(r.status, want.status) << r.err;
      EXPECT_EQ(r.out, kAnnounce);  // the text beside the bad member is never shown
      EXPECT_EQ(r.err.substr(0, want.err.size()), want.err) << r.err;
    }
  }
}

TEST(JsonLimits, MemoryFollowsTheBodysSizeNotItsShape) {
  // A record dense in structure (an array of small numbers, as Ollama's own context is): whole,
  // a large body; streamed, one record just under the 16 MiB bound of a record.
  const std::size_t whole_size = (plain_heap() ? 40u : 4u) << 20;
  const std::size_t record_size = (plain_heap() ? 15u : 2u) << 20;
  for (const Mode& m : limit_modes()) {
    SCOPED_TRACE(m.name());
    const std::size_t size = m.stream ? record_size : whole_size;
    std::string dense = "[0";
    dense.reserve(size);
    while (dense.size() < size) dense += ",0";
    dense += "]";
    LimitCast c;
    const std::string body = body_with(m, dense);
    dense.clear();
    dense.shrink_to_fit();
    const RunResult r = c.run(m, body);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kAnnounce + m.answered("ok"));
    if (plain_heap()) {
      const long body_kib = static_cast<long>(body.size() / 1024);
      if (m.stream)
        EXPECT_LT(r.max_rss_kib, 32 * 1024) << "peak RSS in KiB";
      else
        EXPECT_LE(r.max_rss_kib, 2 * body_kib + 16 * 1024) << "peak RSS in KiB";
    }
    std::printf("[ info ] %s: dense body of %zu bytes, peak RSS %ld KiB\n", m.name().c_str(),
                body.size(), r.max_rss_kib);
  }
}

}  // namespace
}  // namespace test
