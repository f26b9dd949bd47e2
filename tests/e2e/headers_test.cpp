// The headers brolt adds to every request, through the built binary: each request of each back
// end, whole and streamed, says which program sends it (User-Agent: brolt/<version>, right after
// Host), and a body that is JSON says so; a dry run shows the same lines.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

/// The value of the header `name`; names are compared without regard to case, as HTTP does.
std::string value_of(const Headers& headers, const std::string& name) {
  const auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return "(none)";
}

TEST(RequestHeaders, EveryRequestOfEveryBackEndSaysItComesFromBrolt) {
  const std::string agent = user_agent();
  for (const Mode& m : kModes) {
    SCOPED_TRACE(m.name());
    ScriptedServer server;
    for (const Script& first : m.backend->prelude()) server.expect(first);
    server.expect(chunked(200, {{"Content-Type", m.type()}}, m.body({"ok"})));
    // Each request's Content-Type in order: the prelude's, then the answer's JSON body.
    std::vector<std::string> content_types = m.backend->prelude_types();
    content_types.push_back("application/json");
    NetCast cast;
    cast.aim_all(server);
    cast.write();
    const RunResult r = cast.cast(m.model(), m.stream);
    EXPECT_EQ(r.status, 0) << r.err;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), content_types.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const Headers& headers = requests[i].headers;
      ASSERT_GE(headers.size(), 2u) << requests[i].raw;
      EXPECT_EQ(headers[0].first, "Host");
      EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"User-Agent", agent}))
          << requests[i].raw;
      EXPECT_EQ(value_of(headers, "Content-Type"), content_types[i]) << requests[i].raw;
    }

    // The dry run shows the line where it goes.
    const RunResult dry = cast.cast(m.model(), m.stream, {"--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    std::size_t shown = 0;
    for (std::size_t at = dry.out.find("\nHost: "); at != std::string::npos;
         at = dry.out.find("\nHost: ", at + 1)) {
      const std::size_t next = dry.out.find('\n', at + 1);
      EXPECT_EQ(dry.out.substr(next, agent.size() + 14), "\nUser-Agent: " + agent + "\n");
      ++shown;
    }
    EXPECT_EQ(shown, content_types.size()) << dry.out;
  }
}

}  // namespace
}  // namespace test
