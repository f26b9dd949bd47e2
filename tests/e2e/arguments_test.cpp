// Cast arguments that are not UTF-8: they would go out inside JSON requests, so they are a usage
// error naming the argument and the byte offset, before the store is made or anything is sent.
// Paths are another matter: a settings file whose name is not UTF-8 is read as any other.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/giga_cast.hpp"
#include "e2e/net_cast.hpp"

namespace test {
namespace {

TEST(CastArguments, TextsThatAreNotUtf8AreUsageErrors) {
  struct Case {
    std::vector<std::string> args;  // after "cast"
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"-m", "ollama/m", "caf\xe9"}, "invalid UTF-8 in WORDS (word 1) at byte offset 3"},
      {{"-m", "giga", "fine", "caf\xc3"}, "invalid UTF-8 in WORDS (word 2) at byte offset 3"},
      {{"-m", "ollama/m", "--", "-x", "\xed\xa0\x80"},  // a surrogate
       "invalid UTF-8 in WORDS (word 2) at byte offset 0"},
      {{"-n", "t\xff", "-m", "ollama/m", "hi"},
       "invalid UTF-8 in the value of '--name' at byte offset 1"},
      {{"--name=\xc0\xaft", "-m", "giga", "hi"},  // an overlong form
       "invalid UTF-8 in the value of '--name' at byte offset 0"},
      {{"-m", "ollama/\xff", "hi"}, "invalid UTF-8 in the value of '--model' at byte offset 7"},
      {{"-m", "gi\x80ga", "hi"}, "invalid UTF-8 in the value of '--model' at byte offset 2"},
      {{"--dry-run", "-m", "ollama/m", "caf\xe9"},
       "invalid UTF-8 in WORDS (word 1) at byte offset 3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.message);
    NetCast c;
    std::filesystem::remove_all(c.box.store());  // a first run: nothing may be created
    ScriptedServer server;
    c.aim("ollama", server);
    c.aim("gigachat", server);
    server.expect(giga_token_reply());
    std::vector<std::string> args = {"cast"};
    args.insert(args.end(), k.args.begin(), k.args.end());
    const RunResult r = c.box.run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("error: " + k.message + "\n\nUsage: ")) << r.err;
    EXPECT_EQ(server.connections(), 0u);
    EXPECT_FALSE(std::filesystem::exists(c.box.store()));
  }
}

TEST(CastArguments, Utf8TextsAndNonUtf8SettingsPathsAreFine) {
  NetCast c;
  ScriptedServer server;
  c.aim("ollama", server);
  // The settings, under a name that is not UTF-8 (Linux paths may hold any bytes).
  const std::string path = (c.box.work / "set\xff\xfe.toml").string();
  c.box.write(path, back_end("ollama").section(server.url(), server.port()));
  std::filesystem::remove(c.box.work / "brolt.toml");
  server.expect(reply(200, kJson, ollama_record("ok", true)));
  const RunResult r = c.box.run(
      {"-c", path, "cast", "-n", "t", "-m", "ollama/m\xc3\xa9", "--stream", "false", "café"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, announcement("t") + "ok\n");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].body.find(R"("model":"mé","prompt":"café")"), std::string::npos)
      << server.requests()[0].body;
}

}  // namespace
}  // namespace test
