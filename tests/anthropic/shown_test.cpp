// The server's words in this library's messages: every secret handed to it redacted (also where a
// cut or a longer secret could leave part of it), control characters escaped, the length bounded
// with a mark, and a text of any length looked at only as far as is shown.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anthropic/reply.hpp"
#include "json.hpp"
#include "text/shown.hpp"

namespace {

using text::max_shown;

/// Each test starts with no secrets kept, and leaves none behind.
class ShownText : public ::testing::Test {
 protected:
  void SetUp() override { text::forget_secrets(); }
  void TearDown() override { text::forget_secrets(); }
};

TEST_F(ShownText, RedactsEscapesAndCuts) {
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
  // The secrets are those handed to the library with the body, nowhere else.
  const std::string head = "500 Internal Server Error: ";
  for (const Row& row : rows)
    EXPECT_EQ(anthropic::status_error(500, "", row.text, secrets).message, head + row.shown)
        << row.what;
}

}  // namespace
