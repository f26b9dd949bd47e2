/*
 * Tests brolt::get_meta, which reads front matter between "---" lines into author, title, tags and
 * description, plus a separate model value. It also tests brolt::render, which writes the four
 * fields as text. Without a title, or with a malformed tags line, all four fields fall back to
 * their defaults, while the model is still kept. Values are trimmed but never unquoted, the last
 * occurrence of a key wins, and lines after the closing delimiter are body text.
 */
#include "grimoire/document.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using brolt::GrimoireMetadata;

// Builds metadata with no model and an empty sixth member, which is the shape that get_meta
// returns for front matter without a model line.
GrimoireMetadata meta(std::string author, std::string title, std::vector<std::string> tags,
                      std::string description) {
  return {std::move(author),      std::move(title), std::move(tags),
          std::move(description), std::nullopt,     {}};
}

// Default construction gives the fallback values that get_meta returns for text without usable
// front matter.
const GrimoireMetadata defaults{};

// The model is not compared here, so each test checks it separately.
void expect_meta(const GrimoireMetadata& got, const GrimoireMetadata& want, const char* why) {
  EXPECT_EQ(got.author, want.author) << why;
  EXPECT_EQ(got.title, want.title) << why;
  EXPECT_EQ(got.tags, want.tags) << why;
  EXPECT_EQ(got.description, want.description) << why;
}

TEST(GetMeta, ReadsTheFourFieldsOrGivesTheirDefaults) {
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
  // Each case also shows that the model stays unset when there is no model line.
  for (const auto& c : cases) {
    const GrimoireMetadata got = brolt::get_meta(c.text);
    expect_meta(got, c.want, c.why);
    EXPECT_EQ(got.model, std::nullopt) << c.why;
  }
}

// `model` is read beside the four fields and never changes them: a reading of the four that
// fails still keeps the model.
TEST(GetMeta, ModelIsReadApartFromTheFourFields) {
  const GrimoireMetadata titled = meta(defaults.author, "T", {}, defaults.description);
  struct Case {
    std::string text;
    std::optional<std::string> model;
    GrimoireMetadata want;
    const char* why;
  } cases[] = {
      {"---\ntitle: T\nmodel: giga\n---\n", "giga", titled, "beside a title"},
      {"---\nmodel: giga\n---\n", "giga", defaults, "no title: the four defaults, still a model"},
      {"---\nauthor: A\ntags: [x]\nmodel: giga\n---\n", "giga", defaults,
       "no title with other keys: the four defaults"},
      {"---\ntitle: T\ntags: fun\nmodel: giga\n---\n", "giga", defaults,
       "tags not a list: the four defaults, still a model"},
      {"---\ntitle: T\nmodel:  ollama/mistral:7b \t\n---\n", "ollama/mistral:7b", titled,
       "trimmed, later colons kept"},
      {"---\ntitle: T\nmodel:\n---\n", std::nullopt, titled, "empty: none"},
      {"---\ntitle: T\nmodel:   \n---\n", std::nullopt, titled, "blank: none"},
      {"---\ntitle: T\nmodel: giga\nmodel: ollama/m\n---\n", "ollama/m", titled,
       "the last occurrence wins"},
      {"---\ntitle: T\nmodel: giga\nmodel:\n---\n", std::nullopt, titled,
       "a last empty occurrence clears it"},
      {"---\ntitle: T\nModel: giga\n---\n", std::nullopt, titled, "the key is case-sensitive"},
      {"---\ntitle: T\n---\nmodel: giga\n", std::nullopt, titled,
       "after the closing delimiter: body text"},
      {"model: giga\n", std::nullopt, defaults, "no front matter"},
      {"---\ntitle: T\nmodel: \"giga\"\n---\n", "\"giga\"", titled, "never unquoted"},
      {"---\r\nmodel: giga\r\n---\r\n", "giga", defaults, "CRLF lines"},
      {"---\ntitle: T\nmodel: giga", "giga", titled, "no closing delimiter"},
  };
  // The four fields and the model are checked separately for each case, so a reading of the four
  // that falls back can still keep the model.
  for (const auto& c : cases) {
    const GrimoireMetadata got = brolt::get_meta(c.text);
    expect_meta(got, c.want, c.why);
    EXPECT_EQ(got.model, c.model) << c.why;
  }
}

// Every prefix of a front matter reads without failing and invents nothing: each field is its
// default or text taken from the prefix (a value cut to nothing is empty), and the whole text
// reads in full.
TEST(GetMeta, CutAtEveryLengthInventsNothing) {
  // This text mixes a CRLF line, an ideographic space, a two-item tag list and a byte that is not
  // UTF-8, so the cuts land inside each of them.
  const std::string text = "---\r\ntitle: T\u3000\ntags: [a, b]\nauthor: \xff\n---\nbody";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const std::string prefix = text.substr(0, n);
    const GrimoireMetadata got = brolt::get_meta(prefix);
    const auto from_prefix = [&](const std::string& field, const std::string& fallback) {
      // A field passes if it is still its default or is text that appears in the prefix.
      return field == fallback || prefix.find(field) != std::string::npos;
    };
    EXPECT_TRUE(from_prefix(got.title, defaults.title)) << "cut at " << n;
    EXPECT_TRUE(from_prefix(got.author, defaults.author)) << "cut at " << n;
    EXPECT_EQ(got.description, defaults.description) << "cut at " << n;
    for (const std::string& tag : got.tags)
      EXPECT_TRUE(tag == "a" || (tag == "b" && n > text.find("b]"))) << "cut at " << n;
    EXPECT_EQ(got.model, std::nullopt) << "cut at " << n;
  }
  // The byte that is not UTF-8 is kept as it is, as the author.
  expect_meta(brolt::get_meta(text), meta("\xff", "T", {"a", "b"}, defaults.description),
              "the whole text");
}

// Each field follows a newline and a space. Tags are wrapped in double quotes, with backslash
// escapes for a quote or a newline inside them, and the model is never written.
TEST(Render, WritesTheFourFieldsWithTagsQuoted) {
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
      // The model is not one of the rendered fields.
      {GrimoireMetadata{"A", "T", {}, "D", "giga", {}},
       "\n Author: A \n Title: T \n Tags: [] \n Description: D"},
  };
  for (const auto& c : cases) EXPECT_EQ(brolt::render(c.meta), c.out);
}

}  // namespace
