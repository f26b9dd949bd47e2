// The status line with the server's reason phrase (shown as every server text is) or the
// standard one; the rendering of errors.

#include "openai/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openai/errors.hpp"
#include "text/shown.hpp"

namespace {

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
  text::keep_secret("sk-Zq81");
  for (const Row& row : rows)
    EXPECT_EQ(openai::status_line(row.status, row.reason), row.line) << row.status;
}

TEST(Error, RendersRefusalsApart) {
  using K = openai::Error::Kind;
  EXPECT_EQ((openai::Error{K::refusal, "I can't."}).to_string(), "OpenAI refusal: I can't.");
  for (K kind : {K::request, K::transport, K::status, K::answer, K::server})
    EXPECT_EQ((openai::Error{kind, "m"}).to_string(), "OpenAI error: m");
}

}  // namespace
