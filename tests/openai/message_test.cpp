// The server's words as messages show them: redacted, trimmed, bounded, escaped; and the status
// line with the server's reason phrase or the standard one.

#include "openai/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openai/errors.hpp"

namespace {

TEST(ShownText, RedactsTrimsAndEscapes) {
  struct Row {
    const char* what;
    std::string text, shown;
  };
  const std::string key = "sk-Zq81";
  const std::vector<Row> rows = {
      {"plain", "Internal Server Error", "Internal Server Error"},
      {"trailing white space trimmed, leading kept", "  oops \r\n\t \n", "  oops"},
      {"line feeds and tabs inside kept", "<html>\n\t<body>x</body>\n</html>\n",
       "<html>\n\t<body>x</body>\n</html>"},
      {"control characters escaped", "a\x1b[31mred\rb\x7f\xc2\x9b",
       "a\\u{1b}[31mred\\rb\\u{7f}\\u{9b}"},
      {"not UTF-8 replaced", "bad \xff\xfe end", "bad \xef\xbf\xbd\xef\xbf\xbd end"},
      {"the key redacted", "key sk-Zq81 refused", "key <redacted> refused"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(openai::shown_text(row.text, key), row.shown) << row.what;
}

TEST(ShownText, IsBoundedAtACharacterAndNeverCutsTheKeyInTwo) {
  // 4095 ASCII bytes and a two-byte character across the bound: the character goes whole.
  const std::string body = std::string(4095, 'a') + "\xc3\xa9" + std::string(1 << 20, 'b');
  EXPECT_EQ(openai::shown_text(body, ""), std::string(4095, 'a') + "…");
  // Exactly the bound: all of it, no mark.
  EXPECT_EQ(openai::shown_text(std::string(4096, 'c') + "\n", ""), std::string(4096, 'c'));
  // A key across the bound is redacted before the cut, so no part of it is shown.
  const std::string key = "sk-Zq81wLmTnB";
  const std::string around = std::string(4090, 'x') + key + "tail";
  const std::string shown = openai::shown_text(around, key);
  EXPECT_EQ(shown, std::string(4090, 'x') + "<redac…");
  EXPECT_EQ(shown.find("sk-"), std::string::npos);
}

TEST(StatusLine, TheServersPhraseOrTheStandardOne) {
  struct Row {
    unsigned status;
    std::string reason, line;
  };
  const std::vector<Row> rows = {
      {401, "Unauthorized", "401 Unauthorized"},
      {429, "", "429 Too Many Requests"},
      {500, "", "500 Internal Server Error"},
      {404, "Nope", "404 Nope"},
      {599, "", "599 <unknown status code>"},
      {400, "Bad\x1b[2J", "400 Bad\\u{1b}[2J"},
      {401, "sk-Zq81 is wrong", "401 <redacted> is wrong"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(openai::status_line(row.status, row.reason, "sk-Zq81"), row.line) << row.status;
}

TEST(Error, RendersRefusalsApart) {
  using K = openai::Error::Kind;
  EXPECT_EQ((openai::Error{K::refusal, "I can't."}).to_string(), "OpenAI refusal: I can't.");
  for (K kind : {K::request, K::transport, K::status, K::answer, K::server, K::cut_short})
    EXPECT_EQ((openai::Error{kind, "m"}).to_string(), "OpenAI error: m");
}

}  // namespace
