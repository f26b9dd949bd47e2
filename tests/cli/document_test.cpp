#include "grimoire/document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using brolt::GrimoireMetadata;

GrimoireMetadata meta(std::string author, std::string title, std::vector<std::string> tags,
                      std::string description) {
  return {std::move(author), std::move(title), std::move(tags), std::move(description)};
}

const GrimoireMetadata defaults{};

void expect_meta(const GrimoireMetadata& got, const GrimoireMetadata& want, const char* why) {
  EXPECT_EQ(got.author, want.author) << why;
  EXPECT_EQ(got.title, want.title) << why;
  EXPECT_EQ(got.tags, want.tags) << why;
  EXPECT_EQ(got.description, want.description) << why;
}

TEST(GetMeta, Table) {
  const std::string full =
      "---\ntitle: Zelda Talk\nauthor: A <a.dev>\ntags: [fun]\n"
      "description: D\n---\nbody\n";
  struct Case {
    std::string text;
    GrimoireMetadata want;
    const char* why;
  } cases[] = {
      {full, meta("A <a.dev>", "Zelda Talk", {"fun"}, "D"), "all four keys"},
      {"", defaults, "empty text"},
      {"---\n", defaults, "only the opening delimiter"},
      {"\n---\ntitle: T\n---\n", defaults, "first line empty: no front matter"},
      {"title: T\n", defaults, "no delimiter at all"},
      {"---\nTitle: T\nauthor: A\ntags: [x]\n---\n", defaults, "keys are case-sensitive"},
      {"---\nauthor: A\n---\n", defaults, "no title: all defaults"},
      {"---\ntitle:\nauthor: A\n---\n", meta("A", "", {}, defaults.description),
       "an empty title is still a title"},
      {"---\ntitle: T\ndescription: a: b: c \n---\n", meta(defaults.author, "T", {}, "a: b: c"),
       "the value runs past later colons"},
      {"---\ntitle: \"Quoted\"\n---\n",
       meta(defaults.author, "\"Quoted\"", {}, defaults.description), "values are never unquoted"},
      {"---\ntitle: T\nauthor: first\nauthor: second\n---\n",
       meta("second", "T", {}, defaults.description), "the last occurrence wins"},
      {"---\ntitle: T\n---\nauthor: after\n---\n",
       meta(defaults.author, "T", {}, defaults.description),
       "lines after the closing delimiter are not metadata"},
      {"---\nauthor: A\ntitle: T\nno colon here\n\n   \ndescription: D", meta("A", "T", {}, "D"),
       "no closing delimiter: every later line counts"},
      {"  ---  \n title : T \n\t---\n", meta(defaults.author, "T", {}, defaults.description),
       "delimiters, keys and values are trimmed"},
      {"---\r\ntitle: T\r\ntags: [a]\r\n---\r\n",
       meta(defaults.author, "T", {"a"}, defaults.description), "CRLF lines"},
      {"---\ntitle: T\nreleased: TRUE\nother: x\n---\n",
       meta(defaults.author, "T", {}, defaults.description), "other keys are ignored"},
      {"---\ntitle:\u3000T\u00a0\n---\n", meta(defaults.author, "T", {}, defaults.description),
       "Unicode white space is trimmed"},
      // tags
      {"---\ntitle: T\ntags: [ a , b,, ,c ]\n---\n",
       meta(defaults.author, "T", {"a", "b", "c"}, defaults.description),
       "items trimmed, empty ones dropped"},
      {"---\ntitle: T\ntags: []\n---\n", meta(defaults.author, "T", {}, defaults.description),
       "an empty list"},
      {"---\ntitle: T\ntags: [\"q\", it's]\n---\n",
       meta(defaults.author, "T", {"\"q\"", "it's"}, defaults.description), "no unquoting"},
      {"---\ntitle: T\ntags: fun\n---\n", defaults, "tags not a list: all defaults"},
      {"---\ntitle: T\ntags:\n---\n", defaults, "tags empty: all defaults"},
      {"---\ntitle: T\ntags: [\n---\n", defaults, "tags '[' alone: all defaults"},
      {"---\ntitle: T\ntags: [a\n---\n", defaults, "tags without ']': all defaults"},
      {"---\ntitle: T\ntags: a]\n---\n", defaults, "tags without '[': all defaults"},
      {"---\ntitle: T\ntags: x\ntags: [ok]\n---\n",
       meta(defaults.author, "T", {"ok"}, defaults.description), "only the last tags line is read"},
  };
  for (const auto& c : cases) expect_meta(brolt::get_meta(c.text), c.want, c.why);
}

TEST(GetMeta, CutAtEveryLengthNeverFails) {
  const std::string text = "---\r\ntitle: T\u3000\ntags: [a, b]\nauthor: \xff\n---\nbody";
  for (std::size_t n = 0; n <= text.size(); ++n) (void)brolt::get_meta(text.substr(0, n));
}

TEST(Render, Table) {
  struct Case {
    GrimoireMetadata meta;
    std::string out;
  } cases[] = {
      {defaults,
       "\n Author: Who'knows guy \n Title: Untitled \n Tags: [] \n Description: No description is "
       "avaible"},
      {meta("A", "T", {"fun"}, "D"),
       "\n Author: A \n Title: T \n Tags: [\"fun\"] \n Description: D"},
      {meta("", "", {"a", "b\"c", "d\ne"}, ""),
       "\n Author:  \n Title:  \n Tags: [\"a\", \"b\\\"c\", \"d\\ne\"] \n Description: "},
  };
  for (const auto& c : cases) EXPECT_EQ(brolt::render(c.meta), c.out);
}

}  // namespace
