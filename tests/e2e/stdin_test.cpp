// Text piped on standard input through the built binary: what reaches the back end with and
// without words, what counts as piped (pipes and regular files, not /dev/null), and the refusal
// of bytes that are not UTF-8 before anything is printed or sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/ollama_cast.hpp"

namespace test {
namespace {

// One non-streaming reply with an empty response and done set, enough for a cast with `--stream
// false` to finish.
std::string done_record() { return R"({"model":"m","created_at":"c","response":"","done":true})"; }

/// `s` as a JSON string (enough for the texts below: quotes, backslashes, line feeds, tabs).
std::string json(const std::string& s) {
  // A backslash goes before each quote or backslash; line feeds and tabs become escapes; every
  // other byte, those of multi-byte characters included, passes through. For example `a"b` becomes
  // `"a\"b"`.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out + "\"";
}

struct Sent {
  RunResult run;
  std::vector<Exchange> requests;
};

/// brolt cast -n t -m ollama/m --stream false WORDS... with `options` for standard input.
Sent cast_with(const std::vector<std::string>& words, RunOptions options,
               const std::string& grimoire = {}) {
  // The server is scripted for exactly one reply, and its recorded requests are returned after the
  // run ends.
  ScriptedServer server;
  server.expect(reply(200, kJson, done_record()));
  OllamaCast c;
  c.settings(server);
  // Only when given does the grimoire text replace t.md.
  if (!grimoire.empty()) c.box.write(c.box.store() / "t.md", grimoire);
  std::vector<std::string> args = {"cast", "-n", "t", "-m", "ollama/m", "--stream", "false"};
  args.insert(args.end(), words.begin(), words.end());
  RunResult r = c.box.run(args, std::move(options));
  return {std::move(r), server.requests()};
}

RunOptions piped(std::string text) {
  RunOptions o;
  o.input = std::move(text);
  return o;
}

TEST(PipedInput, WhatReachesTheBackEnd) {
  // Quotes, a tab, a backslash and a two-byte character exercise every escape json() makes.
  const std::string diff = "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-\"old\"\n+\tnew \\ \xc3\xa9\n";
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::string input;
    std::string grimoire;  // empty: the test grimoire, without a user prompt
    std::string prompt;    // the text sent
  } cases[] = {
      {"words, a blank line, the piped text",
       {"focus", "on error handling"},
       diff,
       "",
       "focus on error handling\n\n" + diff},
      {"no words: the piped text alone", {}, diff, "", diff},
      {"the piped text is kept as it is, white space at its ends included",
       {},
       "\n  x  \n\n",
       "",
       "\n  x  \n\n"},
      {"an empty word is still a word", {""}, "text", "", "\n\ntext"},
      {"words after -- are words", {"--", "-x"}, "text", "", "-x\n\ntext"},
      {"an empty pipe changes nothing", {"a", "b"}, "", "", "a b"},
      {"an empty pipe and no words: the default words", {}, "", "", "why is the sky blue?"},
      {"the grimoire's user prompt still comes first",
       {},
       "notes",
       "---\ntitle: T\n---\n[//]: # (SYSTEM)\nBe brief.\n[//]: # (USER)\nSummarize:",
       "Summarize:\n\nnotes"},
  };
  for (const Case& k : cases) {
    const Sent s = cast_with(k.words, piped(k.input), k.grimoire);
    EXPECT_EQ(s.run.status, 0) << k.name << ": " << s.run.err;
    // The reply's response is empty, so standard output holds the announcement and a line feed
    // only.
    EXPECT_EQ(s.run.out, announcement("t") + "\n") << k.name;
    ASSERT_EQ(s.requests.size(), 1u) << k.name;
    // The whole body is compared: model, prompt, the "Be brief." system prompt and streaming off.
    EXPECT_EQ(s.requests[0].body, request_body(R"("m")", json(k.prompt), R"("Be brief.")", false))
        << k.name;
  }
}

TEST(PipedInput, ALargeInputIsReadWhole) {
  std::string big;
  // The loop stops once the text reaches 1,000,000 bytes, so the input spans many reads.
  for (int i = 0; big.size() < 1'000'000; ++i) big += "line " + std::to_string(i) + "\n";
  const Sent s = cast_with({"count", "the", "lines"}, piped(big));
  EXPECT_EQ(s.run.status, 0) << s.run.err;
  ASSERT_EQ(s.requests.size(), 1u);
  EXPECT_EQ(s.requests[0].body,
            request_body(R"("m")", json("count the lines\n\n" + big), R"("Be brief.")", false));
}

// stdin_file opens the file as standard input instead of a pipe: an empty regular file acts like
// an empty pipe, and /dev/null, a character device, is not piped text at all, so the default words
// are sent.
TEST(PipedInput, RegularFilesArePipedTextCharacterDevicesAreNot) {
  Sandbox files;
  RunOptions from_file;
  from_file.stdin_file = files.write("notes.md", "# Notes\nfirst\n");
  const Sent file = cast_with({}, from_file);
  EXPECT_EQ(file.run.status, 0) << file.run.err;
  ASSERT_EQ(file.requests.size(), 1u);
  EXPECT_EQ(file.requests[0].body,
            request_body(R"("m")", json("# Notes\nfirst\n"), R"("Be brief.")", false));

  RunOptions empty_file;
  empty_file.stdin_file = files.write("empty.md", "");
  const Sent empty = cast_with({"hi"}, empty_file);
  ASSERT_EQ(empty.requests.size(), 1u);
  EXPECT_EQ(empty.requests[0].body, request_body(R"("m")", R"("hi")", R"("Be brief.")", false));

  RunOptions null_device;
  null_device.stdin_file = "/dev/null";
  const Sent null = cast_with({}, null_device);
  EXPECT_EQ(null.run.status, 0) << null.run.err;
  ASSERT_EQ(null.requests.size(), 1u);
  EXPECT_EQ(null.requests[0].body,
            request_body(R"("m")", R"("why is the sky blue?")", R"("Be brief.")", false));
}

// The offset is the index of the first invalid byte; in the cut character case "caf" (3 bytes), a
// two-byte character and a space put the lone leading byte at 6.
TEST(PipedInput, TextThatIsNotUtf8EndsTheCastBeforeAnythingIsPrintedOrSent) {
  struct Case {
    std::string input;
    std::size_t offset;
  } cases[] = {
      {"\xff", 0},
      {"ok\xff", 2},
      {"caf\xc3\xa9 \xc3", 6},                      // cut in the middle of a character
      {"\xed\xa0\x80", 0},                          // a surrogate
      {"\xc0\xaf", 0},                              // an overlong form
      {std::string(70'000, 'a') + "\x80", 70'000},  // past the first read
  };
  for (const Case& k : cases) {
    // Each input is run with and without words: the refusal does not depend on them.
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"with", "words"}}) {
      ScriptedServer server;
      OllamaCast c;
      c.settings(server);
      std::vector<std::string> args = {"cast", "-n", "t", "-m", "ollama/m"};
      args.insert(args.end(), words.begin(), words.end());
      const RunResult r = c.box.run(args, piped(k.input));
      // The announcement is not printed either, so the check runs before any output.
      EXPECT_EQ(r.status, 1) << k.offset;
      EXPECT_EQ(r.out, "") << k.offset;
      EXPECT_EQ(r.err,
                "Standard input is not valid UTF-8 (byte " + std::to_string(k.offset) + ")\n");
      EXPECT_EQ(server.connections(), 0u);
    }
  }
}

// The missing grimoire is reported on standard output while the invalid input gets no message, so
// the grimoire is looked up before standard input is read.
TEST(PipedInput, AMissingGrimoireIsReportedFirst) {
  ScriptedServer server;
  OllamaCast c;
  c.settings(server);
  const RunResult r = c.box.run({"cast", "-n", "nope", "-m", "ollama/m"}, piped("\xff"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Spell not found!\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.connections(), 0u);
}

TEST(PipedInput, OnlyTheCastReadsIt) {
  // Text on standard input changes nothing for the other commands.
  Sandbox box;
  box.make_store();
  box.write(box.store() / "a.md", "---\ntitle: A\n---\n");
  const RunResult plain = box.run({"grimoires", "list"});
  // Bytes that would end a cast leave the list output and status as they were.
  const RunResult fed = box.run({"grimoires", "list"}, piped("\xff not for list\n"));
  EXPECT_EQ(fed.status, 0);
  EXPECT_EQ(fed.out, plain.out);
  EXPECT_EQ(fed.err, "");
}

}  // namespace
}  // namespace test
