// Whole answers and error bodies: every recorded sample, then the answers that are not chat
// completions, each with its words.

#include "openai/reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openai/vectors.hpp"

namespace {

using openai::Reply;

/// Reads `body` in place.
boost::system::result<Reply, std::string> read(openai::ReplyReader& reader, std::string& body) {
  // read takes the body by non-const reference, so each caller passes its own local copy.
  return reader.read(body);
}

// Every recorded chat completion reads; a sample with expected_refusal must give a refusal with
// that text, any other the expected content.
TEST(ReplyReader, EveryRecordedAnswer) {
  const auto& samples = test::openai_vectors().at("chat_completion");
  // A floor on the sample count, so a shrunken vector set cannot pass unnoticed.
  ASSERT_GE(samples.size(), 6u);
  openai::ReplyReader reader;  // one reader for all: nothing is carried from one to the next
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    std::string body = sample.at("body_text");
    auto reply = read(reader, body);
    ASSERT_TRUE(reply) << reply.error();
    if (sample.contains("expected_refusal")) {
      EXPECT_EQ(reply->kind, Reply::Kind::refusal);
      EXPECT_EQ(reply->text, sample.at("expected_refusal").get<std::string>());
    } else {
      EXPECT_EQ(reply->kind, Reply::Kind::content);
      EXPECT_EQ(reply->text, sample.at("expected_content").get<std::string>());
    }
  }
}

TEST(ReplyReader, WhatIsNotAnAnswerIsSaidInWords) {
  struct Row {
    const char* what;
    std::string body;
    std::string error;  // empty: read, with `text`
    Reply::Kind kind = Reply::Kind::content;
    std::string text = {};
  };
  // Content wins over a refusal, only choices[0] is read, and an error report under a good status
  // reads as kind error with its message, while a null error is passed over. Faults in members
  // that are not read still fail. In the nesting rows, with the outer object counted, 1,023
  // brackets make 1,024 levels and read, while 1,024 make 1,025 and fail.
  const std::vector<Row> rows = {
      {"content beside a refusal wins",
       R"({"choices":[{"message":{"content":"a","refusal":"b"}}]})", "", Reply::Kind::content, "a"},
      {"an empty content is an answer", R"({"choices":[{"message":{"content":""}}]})", "",
       Reply::Kind::content, ""},
      {"later choices are not read", R"({"choices":[{"message":{"content":"a"}},{"x":1}]})", "",
       Reply::Kind::content, "a"},
      {"an error report with a good status", R"({"error":{"message":"busy","code":503}})", "",
       Reply::Kind::error, "busy"},
      {"a null error beside the choices",
       R"({"error":null,"choices":[{"message":{"content":"a"}}]})", "", Reply::Kind::content, "a"},
      {"no choices", R"({"choices":[]})", "the answer holds no choices"},
      {"no choices member", R"({"id":"x","object":"chat.completion"})",
       "the answer is not a chat completion: the member \"choices\" is missing"},
      {"choices not an array", R"({"choices":{}})",
       "the answer is not a chat completion: choices is not an array"},
      {"a choice without a message", R"({"choices":[{"index":0}]})",
       "the answer is not a chat completion: the member \"message\" is missing in choices[0]"},
      {"a message that is no object", R"({"choices":[{"message":"hi"}]})",
       "the answer is not a chat completion: choices[0].message is not an object"},
      {"content of another type", R"({"choices":[{"message":{"content":5}}]})",
       "the answer is not a chat completion: choices[0].message.content is not a string or null"},
      {"refusal of another type", R"({"choices":[{"message":{"content":null,"refusal":[]}}]})",
       "the answer is not a chat completion: choices[0].message.refusal is not a string or null"},
      {"null content and no refusal (a tool call)",
       R"({"choices":[{"message":{"content":null,"tool_calls":[]}}]})",
       "the answer holds no text: choices[0].message.content is null or missing"},
      {"a member given twice", R"({"choices":[{"message":{"content":"a","content":"b"}}]})",
       "the answer is not a chat completion: the member \"content\" is given twice in "
       "choices[0].message"},
      {"text after the value", R"({"choices":[{"message":{"content":"a"}}]} x)",
       "the answer is not a chat completion: "},
      {"an error without a message", R"({"error":{"code":500}})",
       "the server reported an error without a message"},
      {"not an object", "[1,2]", "the answer is not a chat completion: the value is not an object"},
      {"HTML", "<html>oops</html>", "the answer is not a chat completion: not valid JSON"},
      {"empty", "", "the answer is not a chat completion: not valid JSON"},
      {"cut short", R"({"choices":[{"message":{"content":"a)",
       "the answer is not a chat completion"},
      // What is not read is checked all the same: skipped members and later choices.
      {"NaN in a skipped member", R"({"x":NaN,"choices":[{"message":{"content":"a"}}]})",
       "the answer is not a chat completion: not valid JSON"},
      {"a broken literal in a skipped member",
       R"({"x":tru,"choices":[{"message":{"content":"a"}}]})",
       "the answer is not a chat completion: not valid JSON"},
      {"a member without its colon", R"({"x":{"a" "b"},"choices":[{"message":{"content":"a"}}]})",
       "the answer is not a chat completion: not valid JSON"},
      {"elisions in a later choice", R"({"choices":[{"message":{"content":"a"}},{"junk":[,,,]}]})",
       "the answer is not a chat completion: not valid JSON in choices (expected a value)"},
      {"nested one past the bound",
       R"({"choices":[{"message":{"content":"a"}}],"x":)" + std::string(1024, '[') +
           std::string(1024, ']') + "}",
       "the answer is not a chat completion: not valid JSON (nested deeper than 1024 levels)"},
      {"nested to the bound",
       R"({"choices":[{"message":{"content":"a"}}],"x":)" + std::string(1023, '[') +
           std::string(1023, ']') + "}",
       "", Reply::Kind::content, "a"},
  };
  // One reader serves every row, failing ones included, so each row's outcome must not depend on
  // the rows before.
  openai::ReplyReader reader;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string body = row.body;
    auto reply = read(reader, body);
    if (row.error.empty()) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(reply->kind, row.kind);
      EXPECT_EQ(reply->text, row.text);
    } else {
      // The streamed reply->text runs only when the assertion fails, that is, when a reply was
      // read.
      ASSERT_FALSE(reply) << reply->text;
      // Errors match by their start, so rows such as text after the value or cut short fix only
      // the prefix of the message.
      EXPECT_TRUE(reply.error().starts_with(row.error)) << reply.error();
    }
  }
}

// For each recorded error outside a stream, error_message must give the expected message, and
// status_error with no reason phrase and no key must give the recorded stderr line after its
// prefix.
TEST(ErrorBody, EveryRecordedErrorAndItsStatusLine) {
  for (const auto& sample : test::openai_vectors().at("errors")) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    const unsigned status = sample.at("status");
    const std::string body = sample.at("body_text");
    if (status == 200) continue;  // an error inside a stream: the event reader's tests
    const auto& expected = sample.at("expected_message");
    // A null expected_message means no message can be read from the body.
    EXPECT_EQ(openai::error_message(body),
              expected.is_null() ? std::nullopt : std::optional(expected.get<std::string>()));
    // The standard reason phrase: the samples' status lines are not recorded.
    EXPECT_EQ("OpenAI error: " + openai::status_error(status, "", body, "").message,
              sample.at("expected_stderr").get<std::string>());
  }
}

TEST(ErrorBody, ReadsNothingButTheMessage) {
  struct Row {
    const char* what;
    std::string body;
    std::optional<std::string> message;
  };
  const std::vector<Row> rows = {
      {"code a string, a number or null alike",
       R"({"error":{"message":"m","code":null,"param":{"x":[1]},"type":5}})", "m"},
      {"the nested message before the top-level one",
       R"({"message":"top","error":{"message":"in"}})", "in"},
      {"a nested error without a message: the top-level one",
       R"({"error":{"code":1},"message":"top"})", "top"},
      {"a string error is not read", R"({"error":"model not found"})", std::nullopt},
      {"a message of another type", R"({"error":{"message":42}})", std::nullopt},
      {"an empty message", R"({"error":{"message":""}})", std::nullopt},
      {"escapes read", R"({"error":{"message":"a\"b\u00e9\n"}})", "a\"b\xc3\xa9\n"},
      {"a member given twice", R"({"error":{"message":"a"},"error":{"message":"b"}})",
       std::nullopt},
      {"not JSON", "Internal Server Error", std::nullopt},
      {"JSON and more", R"({"message":"m"} trailing)", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(openai::error_message(row.body), row.message) << row.what;
}

// The message is the status with the server's reason phrase or the standard one, then, where the
// body holds more than white space, ": " and the body's message or, for a body that is not JSON,
// the body itself trimmed.
TEST(ErrorBody, TheStatusErrorShowsTheServersWordsSafely) {
  struct Row {
    const char* what;
    unsigned status;
    std::string reason, body, message;
  };
  const std::string key = "sk-Zq81wLmT";
  // Inner CRs are shown as \r escapes while line feeds stay, and the trailing CR LF is trimmed.
  // Redaction runs on the decoded message, so a key written with a JSON escape is still caught.
  const std::vector<Row> rows = {
      {"the server's reason phrase", 401, "Bad Key", R"({"error":{"message":"no"}})",
       "401 Bad Key: no"},
      {"an empty body", 502, "", "", "502 Bad Gateway"},
      {"white space only", 503, "", " \r\n", "503 Service Unavailable"},
      {"HTML, trimmed", 500, "", "<html>\r\n<b>x</b>\r\n</html>\r\n",
       "500 Internal Server Error: <html>\\r\n<b>x</b>\\r\n</html>"},
      {"the key echoed in the message", 401, "",
       R"({"error":{"message":"Incorrect API key provided: sk-Zq81wLmT."}})",
       "401 Unauthorized: Incorrect API key provided: <redacted>."},
      {"the key echoed in a body that is not JSON", 403, "", "key=sk-Zq81wLmT\n",
       "403 Forbidden: key=<redacted>"},
      {"the key escaped in JSON, redacted once read", 401, "",
       R"({"error":{"message":"sk-Zq81w\u004cmT"}})", "401 Unauthorized: <redacted>"},
      {"control characters in the message", 400, "", R"({"error":{"message":"a\u001b[2Jb"}})",
       "400 Bad Request: a\\u{1b}[2Jb"},
  };
  for (const Row& row : rows) {
    const openai::Error e = openai::status_error(row.status, row.reason, row.body, key);
    // Every row is kind status, whatever the body holds.
    EXPECT_EQ(e.kind, openai::Error::Kind::status) << row.what;
    EXPECT_EQ(e.message, row.message) << row.what;
  }
  // A large body is bounded.
  const auto large = openai::status_error(500, "", std::string(1 << 20, 'x'), key);
  EXPECT_LT(large.message.size(), 4200u);
  EXPECT_TRUE(large.message.ends_with("xxx…"));
}

}  // namespace
