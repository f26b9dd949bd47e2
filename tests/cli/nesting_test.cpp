// The nesting of a settings file, bounded from its bytes before any parser runs: files far too
// deep for the parsers' recursion are refused at once and named with their line, files at the
// bound pass, and nesting-like bytes in quoted text and comments do not count.

#include "settings/nesting.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/configfile.hpp"

namespace brolt::settings {
namespace {

std::string repeat(std::string_view part, int n, std::string_view between = "") {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += between;
    out += part;
  }
  return out;
}

TEST(Nesting, CountsEveryWayAFormatNests) {
  struct Row {
    const char* what;
    Format format;
    std::string bytes;
    int depth;  // the least limit the file passes
  };
  const std::vector<Row> rows = {
      {"a header", Format::toml, "[a.b.c]\nx = 1\n", 4},
      {"an array of tables", Format::toml, "[[a.b]]\nx = 1\n", 4},
      {"a dotted key", Format::toml, "a.b.c.d = 1\n", 4},
      {"a dotted key under a header", Format::toml, "[t]\na.b = 1\n", 3},
      {"arrays and inline tables", Format::toml, "a = [[{b = {c.d = [1]}}]]\n", 7},
      {"a multi-line array", Format::toml, "a = [\n  [\n    [1],\n  ],\n]\nb = 2\n", 4},
      {"quoted keys and text do not count", Format::toml,
       "\"a.b.c\" = \"[[[{{{\"\n'x.y' = '''\n[[[.\n'''\n[\"q.r.s\"]\nz = \"\"\"\n[[\n\"\"\"\n", 2},
      {"comments do not count", Format::toml, "# [a.b.c.d.e]\na = 1 # [[[[\n", 1},
      {"floats are not dotted keys", Format::toml, "a = 1.5\nb = [1.0, 2.0]\n", 2},
      {"JSON brackets", Format::json, R"({"a":[{"b":[1]}],"c":"[[[{{{"})", 4},
      {"YAML blocks", Format::yaml, "a:\n  b:\n    c: 1\n", 3},
      {"YAML compact sequences", Format::yaml, "a:\n- - - x\n", 4},
      {"YAML flow", Format::yaml, "a: [[{b: c}]]\n", 4},
      {"YAML quoted text and comments", Format::yaml, "a: \"[[[- - -\" # [[[\nb: '{{'\n", 1},
      {"brackets inside a plain YAML word", Format::yaml, "a: x[[[[[ # [[\n", 1},
  };
  for (const Row& row : rows) {
    EXPECT_FALSE(too_deep(row.bytes, row.format, row.depth)) << row.what;
    const auto deep = too_deep(row.bytes, row.format, row.depth - 1);
    EXPECT_TRUE(deep) << row.what << ": deeper than " << row.depth - 1;
  }
}

TEST(Nesting, FilesFarTooDeepAreRefusedBeforeParsing) {
  struct Row {
    const char* what;
    Format format;
    std::string bytes;
    std::size_t line;
  };
  const std::vector<Row> rows = {
      {"a header of 150,000 parts", Format::toml, "x = 1\n[" + repeat("a", 150'000, ".") + "]\n",
       2},
      {"a dotted key of 200,000 parts", Format::toml, repeat("a", 200'000, ".") + " = 1\n", 1},
      {"inline tables", Format::toml, "a = " + repeat("{b = ", 100'000), 1},
      {"arrays over lines", Format::toml, "a = " + repeat("[\n", 100'000), 128},
      {"JSON", Format::json, repeat("[", 100'000), 1},
      {"YAML compact sequences", Format::yaml, "a: " + repeat("- ", 150'000) + "x\n", 1},
      {"YAML flow", Format::yaml, "a: " + repeat("{", 100'000), 1},
  };
  for (const Row& row : rows) {
    const auto deep = too_deep(row.bytes, row.format);
    ASSERT_TRUE(deep) << row.what;
    EXPECT_EQ(deep->line, row.line) << row.what;
    const auto parsed = parse(row.bytes, row.format);
    ASSERT_FALSE(parsed) << row.what;
    EXPECT_EQ(parsed.error().message,
              "nested too deeply (more than 128 levels of tables, keys and lists, at line " +
                  std::to_string(row.line) + ")")
        << row.what;
  }
  // YAML blocks by indentation: 200 levels.
  std::string blocks;
  for (int i = 0; i < 200; ++i) blocks += std::string(i, ' ') + "k:\n";
  EXPECT_TRUE(too_deep(blocks, Format::yaml));
  // A real settings file passes.
  EXPECT_FALSE(too_deep("[ollama]\napi_url = \"http://h\"\n[giga]\nscope = \"s\"\n", Format::toml));
}

}  // namespace
}  // namespace brolt::settings
