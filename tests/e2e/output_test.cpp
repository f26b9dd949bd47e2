// Standard output that cannot be written, during a cast of every back end, whole and streamed:
// a pipe nobody reads, a full device, and a reader that leaves in the middle of the answer. Each
// ends with one fatal error naming the output error and exit status 3: no crash, no hang, no
// silent death by SIGPIPE.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/child.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

using namespace std::chrono_literals;

const std::string kAnnounce = announcement("t");
const std::string kBrokenPipe = "Failed to write to standard output: Broken pipe\n";
const std::string kFull = "Failed to write to standard output: No space left on device\n";

/// Queues the answers for a cast in mode `m` on `server`; texts come `gap` apart (streamed) or
/// after `gap` (whole).
void answer(ScriptedServer& server, const Mode& m, std::chrono::milliseconds gap) {
  for (Script& s : m.backend->prelude()) server.expect(std::move(s));
  if (m.stream) {
    std::vector<std::string> texts;
    for (int i = 0; i < 100; ++i) texts.push_back("text " + std::to_string(i) + " ");
    server.expect(chunked(200, {{"Content-Type", m.type()}}, m.body(texts), gap));
  } else {
    Script whole = reply(200, {{"Content-Type", m.type()}}, m.body({"whole"})[0]);
    whole.steps.insert(whole.steps.begin(), Step{Step::Kind::pause, {}, gap});
    server.expect(whole);
  }
}

TEST(Output, ClosedPipeAndFullDevice) {
  struct Sink {
    const char* what;
    bool closed;  // a closed pipe; else /dev/full
    const std::string& err;
  };
  const std::vector<Sink> sinks = {{"closed pipe", true, kBrokenPipe}, {"/dev/full", false, kFull}};
  for (const Sink& sink : sinks) {
    for (const Mode& m : kModes) {
      SCOPED_TRACE(std::string(sink.what) + ", " + m.name());
      ScriptedServer server;
      NetCast c;
      c.aim_all(server);
      answer(server, m, 0ms);
      RunOptions options;
      if (sink.closed)
        options.stdout_closed = true;
      else
        options.stdout_file = "/dev/full";
      options.timeout = 30s;
      const RunResult r = c.box.run(
          {"cast", "-n", "t", "-m", m.model(), "--stream", m.stream ? "true" : "false", "hi"},
          options);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, sink.err);
      // The announcement is the first thing written: it fails before anything is sent.
      EXPECT_EQ(server.connections(), 0u);
    }
  }
}

TEST(Output, ReaderLeavesWhileTheAnswerComes) {
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    ScriptedServer server;
    NetCast c;
    c.aim_all(server);
    // Streamed: 100 texts 20 ms apart; whole: the answer after a second. Either way the reader
    // is gone long before the stream would end.
    answer(server, m, m.stream ? 20ms : 1000ms);
    Child child({"cast", "-n", "t", "-m", m.model(), "--stream", m.stream ? "true" : "false", "hi"},
                c.box.env, c.box.work);
    ASSERT_TRUE(child.read_until(kAnnounce, 30s)) << child.seen().out;
    child.close_stdout();
    const RunResult r = child.finish(60s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, kBrokenPipe);
  }
}

}  // namespace
}  // namespace test
