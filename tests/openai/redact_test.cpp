// Redaction of the key in text shown or logged: whole texts, and texts that arrive in pieces
// with the key split anywhere.

#include "openai/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Redact, ReplacesEveryWholeOccurrence) {
  struct Row {
    std::string text, key, shown;
  };
  const std::vector<Row> rows = {
      {"Incorrect API key provided: sk-abc.", "sk-abc", "Incorrect API key provided: <redacted>."},
      {"sk-abcsk-abc", "sk-abc", "<redacted><redacted>"},
      {"sk-ab sk-abx", "sk-abc", "sk-ab sk-abx"},
      {"aaab", "aab", "a<redacted>"},
      {"nothing here", "", "nothing here"},
      {"", "k", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(openai::redact(row.text, row.key), row.shown) << row.text;
}

/// Feeds `text` cut at `cuts` and returns what came out, and the most held back at once.
std::pair<std::string, std::size_t> feed(const std::string& key, const std::string& text,
                                         const std::vector<std::size_t>& cuts) {
  openai::Redactor redactor(key);
  std::string out;
  std::size_t from = 0, most = 0;
  for (std::size_t cut : cuts) {
    redactor.feed(std::string_view(text).substr(from, cut - from), out);
    most = std::max(most, redactor.held());
    from = cut;
  }
  redactor.feed(std::string_view(text).substr(from), out);
  redactor.finish(out);
  return {out, most};
}

TEST(Redactor, CatchesTheKeySplitAtEveryPlace) {
  const std::string key = "sk-Zq81wLmT";
  const std::vector<std::string> texts = {
      "the key sk-Zq81wLmT is echoed",
      "sk-Zq81wLmTsk-Zq81wLmT",
      "sk-Zq81wLmsk-Zq81wLmT!",  // a false start just before the key
      "ssssk-Zq81wLmT",
      "sk-Zq81wLm",  // the start of the key only, at the very end: shown at the finish
      "no key at all, only sk- and s",
  };
  for (const std::string& text : texts) {
    const std::string expected = openai::redact(text, key);
    for (std::size_t a = 0; a <= text.size(); ++a) {
      // One cut anywhere, and two cuts around every place.
      EXPECT_EQ(feed(key, text, {a}).first, expected) << text << " cut at " << a;
      for (std::size_t b = a; b <= text.size(); ++b)
        EXPECT_EQ(feed(key, text, {a, b}).first, expected) << text << " cut at " << a << ", " << b;
    }
    // Byte by byte.
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < text.size(); ++i) every.push_back(i);
    const auto [out, most] = feed(key, text, every);
    EXPECT_EQ(out, expected) << text;
    EXPECT_LT(most, key.size()) << text;
  }
}

TEST(Redactor, HoldsBackOnlyWhatCouldStartTheKey) {
  openai::Redactor redactor("sk-Zq81");
  std::string out;
  redactor.feed("Hello", out);
  EXPECT_EQ(out, "Hello");
  EXPECT_EQ(redactor.held(), 0u);
  redactor.feed(", ask", out);
  EXPECT_EQ(out, "Hello, a");  // "sk" may be the start of the key
  EXPECT_EQ(redactor.held(), 2u);
  redactor.feed("ed", out);
  EXPECT_EQ(out, "Hello, asked");
  EXPECT_EQ(redactor.held(), 0u);
  // Without a key, everything goes out at once.
  openai::Redactor none;
  std::string all;
  none.feed("sk-", all);
  EXPECT_EQ(all, "sk-");
  EXPECT_EQ(none.held(), 0u);
}

}  // namespace
