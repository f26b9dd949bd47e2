// The headers brolt adds to every request, through the built binary: each request of each back
// end, whole and streamed, says which program sends it (User-Agent: brolt/<version>, right after
// Host), and a body that is JSON says so; a dry run shows the same lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/giga_cast.hpp"
#include "e2e/modes.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

/// "brolt/0.1.1", from what the binary says it is.
std::string user_agent() {
  Sandbox box;
  std::string version = box.run({"-V"}).out;  // "brolt 0.1.1\n"
  EXPECT_TRUE(version.starts_with("brolt ")) << version;
  version = version.substr(6, version.find('\n') - 6);
  return "brolt/" + version;
}

std::string value_of(const Headers& headers, const std::string& name) {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return "(none)";
}

TEST(RequestHeaders, EveryRequestOfEveryBackEndSaysItComesFromBrolt) {
  const std::string agent = user_agent();
  const std::string openai_chunk =
      R"(data: {"choices":[{"index":0,"delta":{"content":"ok"},"finish_reason":"stop"}]})"
      "\n\n";
  struct Case {
    const char* what;
    std::string model;
    bool stream;
    std::vector<Script> answers;
    std::vector<std::string> content_types;  ///< of each request, in order
  };
  const std::vector<Case> cases = {
      {"ollama whole",
       "ollama/m",
       false,
       {reply(200, kJson, ollama_record("ok", true))},
       {"application/json"}},
      {"ollama streamed",
       "ollama/m",
       true,
       {chunked(200, kNdjson, {ollama_record("ok", true)})},
       {"application/json"}},
      {"giga whole",
       "giga",
       false,
       {giga_token_reply(), giga_chat_reply("ok")},
       {"application/x-www-form-urlencoded", "application/json"}},
      {"giga streamed",
       "giga",
       true,
       {giga_token_reply(),
        chunked(200, {{"Content-Type", "text/event-stream"}}, {giga_event("ok"), kDone})},
       {"application/x-www-form-urlencoded", "application/json"}},
      {"chat completions whole",
       "openai/m",
       false,
       {reply(200, kJson,
              R"({"choices":[{"index":0,"message":{"content":"ok"},"finish_reason":"stop"}]})")},
       {"application/json"}},
      {"chat completions streamed",
       "openai/m",
       true,
       {chunked(200, {{"Content-Type", "text/event-stream"}}, {openai_chunk, kDone})},
       {"application/json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server;
    for (const Script& answer : c.answers) server.expect(answer);
    NetCast cast;
    cast.aim("ollama", server);
    cast.aim("gigachat", server);
    cast.net_section = "[openai]\napi_url = \"" + server.url() + "/v1\"\n";
    cast.write();
    const RunResult r = cast.cast(c.model, c.stream);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.content_types.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const Headers& headers = requests[i].headers;
      ASSERT_GE(headers.size(), 2u) << requests[i].raw;
      EXPECT_EQ(headers[0].first, "Host");
      EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"User-Agent", agent}))
          << requests[i].raw;
      EXPECT_EQ(value_of(headers, "Content-Type"), c.content_types[i]) << requests[i].raw;
    }

    // The dry run shows the line where it goes.
    const RunResult dry = cast.cast(c.model, c.stream, {"--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    std::size_t shown = 0;
    for (std::size_t at = dry.out.find("\nHost: "); at != std::string::npos;
         at = dry.out.find("\nHost: ", at + 1)) {
      const std::size_t next = dry.out.find('\n', at + 1);
      EXPECT_EQ(dry.out.substr(next, agent.size() + 14), "\nUser-Agent: " + agent + "\n");
      ++shown;
    }
    EXPECT_EQ(shown, c.content_types.size()) << dry.out;
  }
}

}  // namespace
}  // namespace test
