// The server's words in messages: every secret redacted (also where a cut or a longer secret
// could leave part of it), control characters escaped, the length bounded with a mark, and a
// text of any length looked at only as far as is shown.

#include "shown.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using anthropic::max_shown;
using anthropic::shown_text;

TEST(ShownText, RedactsEscapesAndCuts) {
  const std::vector<std::string> secrets = {"sk-ant-1", "sk-ant-1-long"};
  const std::string a(max_shown - 4, 'a');
  struct Row {
    const char* what;
    std::string text, shown;
  };
  const std::vector<Row> rows = {
      {"plain", "Overloaded", "Overloaded"},
      {"every secret, the longer one whole", "k=sk-ant-1-long, sk-ant-1!",
       "k=<redacted>, <redacted>!"},
      {"control characters", "a\x1b]0;PWNED\x07\r\nb\tc", "a\\u{1b}]0;PWNED\\u{7}\\r\nb\tc"},
      {"bad UTF-8", "caf\xff", "caf\xef\xbf\xbd"},
      {"trailing white space", "done \n\t ", "done"},
      {"cut at the bound, with a mark", a + "bcdefgh", a + "bcde…"},
      {"a cut inside a character steps back", a + "bcd\xc3\xa9", a + "bcd…"},
      {"a secret across the bound is redacted, not cut", a + "sk-ant-1-long", a + "<red…"},
      {"white space after the bound is no cut", a + "bcd" + std::string(100000, ' '), a + "bcd"},
      {"a long tail shows the mark", a + "bcd" + std::string(100000, ' ') + "x", a + "bcd…"},
  };
  for (const Row& row : rows) EXPECT_EQ(shown_text(row.text, secrets), row.shown) << row.what;
}

TEST(StatusLine, TheServersPhraseOrTheStandardOne) {
  const std::vector<std::string> secrets = {"sk-ant-1"};
  EXPECT_EQ(anthropic::status_line(529, "Overloaded", secrets), "529 Overloaded");
  EXPECT_EQ(anthropic::status_line(404, "", secrets), "404 Not Found");
  EXPECT_EQ(anthropic::status_line(401, "bad sk-ant-1\x1b[2J", secrets),
            "401 bad <redacted>\\u{1b}[2J");
}

}  // namespace
