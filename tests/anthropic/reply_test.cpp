// Whole answers and error bodies: every recorded sample, then answers that are not messages (each
// with its words), the server's report in a successful answer, nesting at and past its bound, and
// the words of a refused status.

#include "anthropic/reply.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anthropic/vectors.hpp"
#include "net/error.hpp"

namespace {

using anthropic::Error;

const std::vector<std::string> kSecrets = {"sk-ant-Zq81wLmTnB"};

anthropic::Result<anthropic::Message> read(std::string body) {
  return anthropic::read_message(body, kSecrets);
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ReadMessage, EveryRecordedAnswer) {
  const auto& all = test::anthropic_vectors().at("message");
  ASSERT_GE(all.size(), 7u);
  for (const auto& sample : all) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    auto message = read(sample.at("body_text"));
    ASSERT_TRUE(message) << message.error().message;
    EXPECT_EQ(message->text, sample.at("expected_text").get<std::string>());
    EXPECT_EQ(message->stop_reason, sample.at("expected_stop_reason").get<std::string>());
  }
}

TEST(ReadMessage, WhatCounts) {
  struct Row {
    const char* what;
    std::string body, text;
    std::optional<std::string> stop_reason;
  };
  const std::vector<Row> rows = {
      {"no content blocks", R"({"content":[],"stop_reason":"max_tokens"})", "", "max_tokens"},
      {"a null stop reason", R"({"content":[{"type":"text","text":"a"}],"stop_reason":null})", "a",
       std::nullopt},
      {"the type after the text",
       R"({"content":[{"text":"a","type":"text"},{"text":7,"type":"odd"},{"type":"text","text":"b"}]})",
       "ab", std::nullopt},
      {"blocks of other types with members of every kind",
       R"({"content":[{"type":"tool_use","input":{"a":[1,2.5e3,null,true]}},)"
       R"({"type":"redacted_thinking","data":"x"},{"type":"text","text":"\u00e9\n"}],)"
       R"("error":null,"id":"m","usage":{"input_tokens":1}})",
       "\xc3\xa9\n", std::nullopt},
      // Only the members read are refused when given twice: other names are not remembered.
      {"an unknown member given twice, around a block",
       R"({"id":1,"content":[{"type":"text","text":"a","x":0}],"id":2})", "a", std::nullopt},
      {"white space around the value", " \n{\"content\":[]}\r\n ", "", std::nullopt},
      {"nesting at the bound", R"({"content":[],"x":)" + nested(1023) + "}", "", std::nullopt},
  };
  for (const Row& row : rows) {
    auto message = read(row.body);
    ASSERT_TRUE(message) << row.what << ": " << message.error().message;
    EXPECT_EQ(message->text, row.text) << row.what;
    EXPECT_EQ(message->stop_reason, row.stop_reason) << row.what;
  }
}

TEST(ReadMessage, AnswersThatAreNotMessages) {
  const std::string no = "the answer is not a message: ";
  struct Row {
    const char* what;
    std::string body, message;  // message: the start of the words when it ends with '('
  };
  const std::vector<Row> rows = {
      {"empty", "", no + "not valid JSON ("},
      {"not JSON", "<html>502</html>", no + "not valid JSON ("},
      {"not an object", "[1]", no + "the value is not an object"},
      {"no content", R"({"stop_reason":"end_turn"})", no + "the member \"content\" is missing"},
      {"content not an array", R"({"content":"hi"})", no + "content is not an array"},
      {"a block not an object", R"({"content":["hi"]})", no + "content[0] is not an object"},
      {"a block without a type", R"({"content":[{"type":"text","text":"a"},{"text":"b"}]})",
       no + "the member \"type\" is missing in content[1]"},
      {"a type not a string", R"({"content":[{"type":1}]})",
       no + "content[0].type is not a string"},
      {"a text block without text", R"({"content":[{"type":"text"}]})",
       no + "the member \"text\" is missing in content[0]"},
      {"a text not a string", R"({"content":[{"text":null,"type":"text"}]})",
       no + "content[0].text is not a string"},
      {"a stop reason not a string", R"({"content":[],"stop_reason":1})",
       no + "stop_reason is not a string or null"},
      {"content given twice", R"({"content":[],"content":[]})",
       no + "the member \"content\" is given twice"},
      {"a member given twice, around a block",
       R"({"stop_reason":null,"content":[{"type":"text","text":"a","x":0}],"stop_reason":"x"})",
       no + "the member \"stop_reason\" is given twice"},
      {"a block's member given twice", R"({"content":[{"type":"text","text":"a","text":"b"}]})",
       no + "the member \"text\" is given twice in content[0]"},
      {"text after the value", R"({"content":[]} {})", no + "text after the JSON value"},
      {"an error member that is not an error object", R"({"content":[],"error":"x"})",
       no + "error is not an object"},
      // Members that are skipped are still JSON.
      {"tru in a skipped member", R"({"x":tru,"content":[]})", no + "not valid JSON ("},
      {"NaN in a skipped member", R"({"content":[],"x":NaN})", no + "not valid JSON ("},
      {"a key without a colon", R"({"x":{"a" "b"},"content":[]})", no + "not valid JSON ("},
      {"empty elements", R"({"x":[,,,],"content":[]})", no + "not valid JSON ("},
      {"bad JSON in a skipped block", R"({"content":[{"type":"tool_use","input":{"a":01}}]})",
       no + "not valid JSON in content[0] ("},
      {"bad JSON as a skipped block's text", R"({"content":[{"type":"thinking","text":[tru]}]})",
       no + "not valid JSON in content[0] ("},
      {"nesting one past the bound", R"({"content":[],"x":)" + nested(1024) + "}",
       no + "nested deeper than 1024 levels"},
      {"nesting far past the bound", R"({"content":[],"x":)" + nested(1000000) + "}",
       no + "nested deeper than 1024 levels"},
  };
  for (const Row& row : rows) {
    auto message = read(row.body);
    ASSERT_FALSE(message) << row.what << " gave " << message->text;
    EXPECT_EQ(message.error().kind, Error::Kind::answer) << row.what;
    if (row.message.ends_with('('))
      EXPECT_TRUE(message.error().message.starts_with(row.message))
          << row.what << ": " << message.error().message;
    else
      EXPECT_EQ(message.error().message, row.message) << row.what;
  }
}

TEST(ReadMessage, TheServersReportInASuccessfulAnswer) {
  struct Row {
    const char* what;
    std::string body, shown;
  };
  const std::vector<Row> rows = {
      {"type and message",
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "Anthropic error: overloaded_error: Overloaded"},
      {"a message only", R"({"error":{"message":"busy"}})", "Anthropic error: busy"},
      {"neither", R"({"error":{"details":null}})",
       "Anthropic error: the server reported an error without a message"},
      {"the key echoed, controls escaped",
       R"({"error":{"type":"authentication_error","message":"bad key sk-ant-Zq81wLmTnB\u001b[2J"}})",
       "Anthropic error: authentication_error: bad key <redacted>\\u{1b}[2J"},
  };
  for (const Row& row : rows) {
    auto message = read(row.body);
    ASSERT_FALSE(message) << row.what;
    EXPECT_EQ(message.error().kind, Error::Kind::server) << row.what;
    EXPECT_EQ(message.error().to_string(), row.shown) << row.what;
  }
}

TEST(StatusError, EveryRecordedErrorBody) {
  const auto& all = test::anthropic_vectors().at("errors");
  ASSERT_GE(all.size(), 10u);
  for (const auto& sample : all) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    const std::string body = sample.at("body_text");
    const unsigned status = sample.at("status");
    const std::string expected = sample.at("expected_message");
    EXPECT_EQ(anthropic::error_message(body), expected);
    const Error error = anthropic::status_error(status, "", body, kSecrets);
    EXPECT_EQ(error.kind, Error::Kind::status);
    EXPECT_EQ(error.to_string(), "Anthropic error: " + std::to_string(status) + " " +
                                     std::string(net::reason_phrase(status)) + ": " + expected);
  }
}

TEST(StatusError, TheMessageOrElseTheBody) {
  const std::string long_body(100000, 'x');
  struct Row {
    const char* what;
    unsigned status;
    std::string reason, body, shown;
  };
  const std::vector<Row> rows = {
      {"the server's reason phrase", 529, "Overloaded",
       R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "529 Overloaded: Overloaded"},
      {"an empty body", 502, "Bad Gateway", "", "502 Bad Gateway"},
      {"a body that is not JSON", 502, "Bad Gateway", "<html>upstream went away</html>\n",
       "502 Bad Gateway: <html>upstream went away</html>"},
      {"an empty message: the body", 400, "Bad Request", R"({"error":{"message":""}})",
       R"(400 Bad Request: {"error":{"message":""}})"},
      {"a message not a string: the body", 400, "Bad Request", R"({"error":{"message":5}})",
       R"(400 Bad Request: {"error":{"message":5}})"},
      {"the key echoed in the message", 401, "Unauthorized",
       R"({"error":{"type":"authentication_error","message":"invalid x-api-key sk-ant-Zq81wLmTnB"}})",
       "401 Unauthorized: invalid x-api-key <redacted>"},
      {"the key echoed in a body that is not JSON", 401, "Unauthorized",
       "no: sk-ant-Zq81wLmTnB\x1b[2J", "401 Unauthorized: no: <redacted>\\u{1b}[2J"},
      {"a long body is cut", 500, "Internal Server Error", long_body,
       "500 Internal Server Error: " + std::string(4096, 'x') + "…"},
      {"a deeply nested body is shown, not read", 500, "Internal Server Error", nested(5000),
       "500 Internal Server Error: " + std::string(4096, '[') + "…"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(anthropic::status_error(row.status, row.reason, row.body, kSecrets).message,
              row.shown)
        << row.what;
}

}  // namespace
