/*
 * These tests check that NdjsonCutter splits a byte stream into line-feed-terminated lines the
 * same way wherever the pieces are cut, and that next_value finds where the first JSON value on a
 * line ends. The cut helper feeds the pieces in order and takes every finished line after each
 * feed. Only at the end does it ask for the rest, the unterminated tail, so feed, next and rest
 * are always called in that order. The cutter also refuses an unfinished line longer than 16 MiB,
 * and the tests show that refusing does not spoil the lines that follow.
 */
#include "ollama/ndjson.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ollama {
namespace {

/// Every line the cutter hands out for `pieces`, the rest at the end marked with "<rest>".
std::vector<std::string> cut(const std::vector<std::string>& pieces) {
  // Lines are taken after each feed, as a streaming reader would. Feeding everything first would
  // still give the same lines, but it would not exercise the handover in the middle of the stream.
  NdjsonCutter cutter;
  std::vector<std::string> lines;
  for (const std::string& piece : pieces) {
    cutter.feed(piece);
    while (auto line = cutter.next()) lines.emplace_back(*line);
  }
  // rest() is empty when the body ends in a line feed, so "<rest>" appears only for an
  // unterminated last line.
  if (auto rest = cutter.rest()) lines.push_back("<rest>" + std::string(*rest));
  return lines;
}

struct Case {
  const char* name;
  std::string body;
  std::vector<std::string> lines;
};

// Every case is run whole, split in two at every offset and one byte at a time, and must give the
// same lines each way.
const std::vector<Case> kCases = {
    {"empty body", "", {}},
    {"one record", "{\"a\":1}\n", {"{\"a\":1}"}},
    {"three records", "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n", {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}},
    {"no final line feed", "{\"a\":1}\n{\"b\":2}", {"{\"a\":1}", "<rest>{\"b\":2}"}},
    // The cutter keeps the CR; the record reader takes it as white space.
    {"CRLF", "{\"a\":1}\r\n{\"b\":2}\r\n", {"{\"a\":1}\r", "{\"b\":2}\r"}},
    {"blank lines kept as empty lines", "\n\n{\"a\":1}\n\n", {"", "", "{\"a\":1}", ""}},
    {"garbage between records",
     "{\"a\":1}\nnot json\n{\"b\":2}\n",
     {"{\"a\":1}", "not json", "{\"b\":2}"}},
    {"line feed escaped inside a string is not a line end",
     "{\"t\":\"x\\ny\"}\n",
     {"{\"t\":\"x\\ny\"}"}},
};

TEST(NdjsonCutter, OnePiece) {
  for (const Case& c : kCases) EXPECT_EQ(cut({c.body}), c.lines) << c.name;
}

TEST(NdjsonCutter, TwoPiecesSplitAtEveryOffsetGiveTheSameLines) {
  for (const Case& c : kCases) {
    for (std::size_t at = 0; at <= c.body.size(); ++at) {
      EXPECT_EQ(cut({c.body.substr(0, at), c.body.substr(at)}), c.lines)
          << c.name << " split at " << at;
    }
  }
}

TEST(NdjsonCutter, OneBytePieces) {
  for (const Case& c : kCases) {
    std::vector<std::string> pieces;
    for (char ch : c.body) pieces.emplace_back(1, ch);
    EXPECT_EQ(cut(pieces), c.lines) << c.name;
  }
}

TEST(NdjsonCutter, ThreePiecesAtEveryPairOfOffsets) {
  // The body is 34 bytes, so the pairs i ≤ j give 35·36/2 = 630 three-way splits, empty pieces
  // included. The last record has no line feed and comes out as the rest.
  const std::string body = "{\"a\":\"x\"}\n{\"b\":[1,2]}\r\n\n{\"c\":null}";
  const std::vector<std::string> expected = {"{\"a\":\"x\"}", "{\"b\":[1,2]}\r", "",
                                             "<rest>{\"c\":null}"};
  for (std::size_t i = 0; i <= body.size(); ++i)
    for (std::size_t j = i; j <= body.size(); ++j)
      ASSERT_EQ(cut({body.substr(0, i), body.substr(i, j - i), body.substr(j)}), expected)
          << i << "," << j;
}

TEST(NdjsonCutter, LargeRecordInManyPiecesComesOutWhole) {
  const std::string record = "{\"t\":\"" + std::string(5 * 1024 * 1024, 'x') + "\"}";
  const std::string body = record + "\n{\"b\":1}\n";
  std::vector<std::string> pieces;
  // The body is 5 MiB + 8 bytes of record plus 9 more, 5242897 bytes in all, which cut at 65536
  // gives 80 full pieces and one of 17 bytes.
  for (std::size_t at = 0; at < body.size(); at += 65536) pieces.push_back(body.substr(at, 65536));
  const auto lines = cut(pieces);
  ASSERT_EQ(lines.size(), 2u);
  // EXPECT_TRUE on a comparison avoids printing two 5 MiB strings if it fails.
  EXPECT_TRUE(lines[0] == record);
  EXPECT_EQ(lines[1], "{\"b\":1}");
}

TEST(NdjsonCutter, RestIsHandedOutOnce) {
  NdjsonCutter cutter;
  cutter.feed("abc");
  EXPECT_FALSE(cutter.next());
  // The unterminated tail comes out of rest(), not next(), and only once; after that both report
  // nothing.
  EXPECT_EQ(cutter.rest(), "abc");
  EXPECT_FALSE(cutter.rest());
  EXPECT_FALSE(cutter.next());
}

TEST(NdjsonCutter, AnUnfinishedLineBeyondTheBoundIsRefused) {
  const std::string mib(1 << 20, 'x');
  NdjsonCutter cutter;
  // feed returns false when it refuses; 16 pieces of 1 MiB reach exactly 16 MiB without a line
  // feed and are still accepted.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(cutter.feed(mib)) << i;  // exactly 16 MiB: fine
  EXPECT_FALSE(cutter.next());
  EXPECT_FALSE(cutter.feed("y"));  // one more byte without a line feed is too long
  // A piece that ends the line is taken, and what follows its last line feed counts afresh.
  EXPECT_TRUE(cutter.feed("\nnext\nrest"));
  auto line = cutter.next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->size(), 16u << 20);
  EXPECT_EQ(cutter.next(), "next");
  EXPECT_EQ(cutter.rest(), "rest");
}

// next_value takes the line by reference and trims leading white space from it. It returns the
// length of the first value, tracking brackets and skipping those inside strings and after
// escapes, so `{"a":1}{"b":2}` gives 7 first.
TEST(NextValue, CutsValuesThatFollowOneAnother) {
  struct Case {
    std::string line;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"  \t\r", {}},
      {R"({"a":1})", {R"({"a":1})"}},
      {R"({"a":1}{"b":2})", {R"({"a":1})", R"({"b":2})"}},
      {R"( {"a":[1,{}]} [2] {"b":"}{"})", {R"({"a":[1,{}]})", "[2]", R"({"b":"}{"})"}},
      {R"({"s":"q\"}"}{"t":"\\"})", {R"({"s":"q\"}"})", R"({"t":"\\"})"}},
      {R"({"a":1} junk {"b":2})", {R"({"a":1})", R"(junk {"b":2})"}},  // the rest is one
      {R"({"a":{"b":1})", {R"({"a":{"b":1})"}},                        // never closes
      {R"(}{"a":1})", {R"(}{"a":1})"}},
  };
  for (const Case& k : cases) {
    std::string_view line = k.line;
    std::vector<std::string> values;
    for (;;) {
      const std::size_t n = next_value(line);
      // A line that is empty after trimming means nothing is left to cut.
      if (line.empty()) break;
      values.emplace_back(line.substr(0, n));
      // If no value closes, or junk comes first, the returned length covers the whole remaining
      // line, so the rest comes out as one piece.
      line.remove_prefix(n);
    }
    EXPECT_EQ(values, k.values) << k.line;
  }
}

}  // namespace
}  // namespace ollama
