// One chunk of a streamed answer: every recorded payload, then the shapes servers send and the
// ones that are not chunks.

#include "openai/chunk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openai/vectors.hpp"

namespace {

using openai::Chunk;

// One reader reads every payload of every sample, stopping at [DONE], which is not JSON. Each
// payload must be a chunk. Content and refusal are summed across payloads, and finished is ORed,
// so a finish_reason in any payload counts.
TEST(ChunkReader, EveryRecordedPayloadGivesItsTextInOrder) {
  openai::ChunkReader reader;
  for (const auto& sample : test::openai_vectors().at("chat_completion_stream")) {
    SCOPED_TRACE(sample.at("name").get<std::string>());
    std::string content, refusal;
    bool finished = false;
    for (const auto& payload : sample.at("payloads")) {
      std::string data = payload;
      if (data == "[DONE]") break;
      Chunk chunk;
      reader.read(data, chunk);
      ASSERT_EQ(chunk.kind, Chunk::Kind::chunk) << chunk.message << "\n" << data;
      content += chunk.content;
      refusal += chunk.refusal;
      finished = finished || chunk.finished;
    }
    EXPECT_EQ(content, sample.at("expected_content").get<std::string>());
    EXPECT_EQ(refusal, test::text_or_empty(sample, "expected_refusal"));
    // Every sample that ends without [DONE] gave a finish_reason first.
    if (!sample.at("ends_with_done").get<bool>()) {
      EXPECT_TRUE(finished);
    }
  }
}

// A row puts the expected content for chunks, or the start of the message for the other kinds,
// into one field. refusal defaults to empty and finished to false.
TEST(ChunkReader, ShapesOfChunks) {
  struct Row {
    const char* what;
    std::string data;
    Chunk::Kind kind;
    std::string content_or_message;
    std::string refusal = {};
    bool finished = false;
  };
  using K = Chunk::Kind;
  // An absent, null or empty choices member gives a chunk with no text. Only choices[0] is read,
  // and reasoning members are not content. A non-null error member makes the payload an error even
  // beside choices. Wrong types and duplicates are unreadable, with the member's path in the
  // message. The last two rows nest 1023 and 1024 brackets inside the object, 1024 and 1025 levels
  // in all, on either side of the bound.
  const std::vector<Row> rows = {
      {"content", R"({"choices":[{"delta":{"content":"Hi"}}]})", K::chunk, "Hi"},
      {"role only", R"({"choices":[{"delta":{"role":"assistant"},"finish_reason":null}]})",
       K::chunk, ""},
      {"content null", R"({"choices":[{"delta":{"role":"assistant","content":null}}]})", K::chunk,
       ""},
      {"finish with an empty delta", R"({"choices":[{"delta":{},"finish_reason":"stop"}]})",
       K::chunk, "", "", true},
      {"finish without a delta", R"({"choices":[{"index":0,"finish_reason":"length"}]})", K::chunk,
       "", "", true},
      {"a null delta", R"({"choices":[{"delta":null,"finish_reason":"stop"}]})", K::chunk, "", "",
       true},
      {"usage only, choices empty", R"({"choices":[],"usage":{"total_tokens":3}})", K::chunk, ""},
      {"usage only, choices null", R"({"choices":null,"usage":{}})", K::chunk, ""},
      {"usage only, no choices", R"({"usage":{"total_tokens":3}})", K::chunk, ""},
      {"reasoning is not the answer",
       R"({"choices":[{"delta":{"reasoning_content":"hmm","reasoning":"x","content":""}}]})",
       K::chunk, ""},
      {"refusal text", R"({"choices":[{"delta":{"refusal":" sorry","content":null}}]})", K::chunk,
       "", " sorry"},
      {"later choices are not read",
       R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"b"}}]})", K::chunk, "a"},
      {"escapes", R"({"choices":[{"delta":{"content":"\u003c\"\\\n\ud83d\ude42"}}]})", K::chunk,
       "<\"\\\n\xf0\x9f\x99\x82"},
      {"white space around", " \n{ \"choices\" : [ ] } \n", K::chunk, ""},
      {"an error report", R"({"error":{"code":500,"message":"Context size has been exceeded."}})",
       K::error, "Context size has been exceeded."},
      {"a string error", R"({"error":"boom"})", K::error, "boom"},
      {"an error without a message", R"({"error":{"code":1}})", K::error, ""},
      {"an error beside choices",
       R"({"choices":[{"delta":{"content":"a"}}],"error":{"message":"e"}})", K::error, "e"},
      {"a null error", R"({"choices":[{"delta":{"content":"a"}}],"error":null})", K::chunk, "a"},
      {"content of another type", R"({"choices":[{"delta":{"content":1}}]})", K::unreadable,
       "choices[0].delta.content is not a string or null"},
      {"refusal of another type", R"({"choices":[{"delta":{"refusal":{}}}]})", K::unreadable,
       "choices[0].delta.refusal is not a string or null"},
      {"finish_reason of another type", R"({"choices":[{"finish_reason":1}]})", K::unreadable,
       "choices[0].finish_reason is not a string or null"},
      {"choices of another type", R"({"choices":"a"})", K::unreadable,
       "choices is not an array or null"},
      {"a choice that is no object", R"({"choices":[1]})", K::unreadable,
       "choices[0] is not an object"},
      {"a delta that is no object", R"({"choices":[{"delta":[]}]})", K::unreadable,
       "choices[0].delta is not an object"},
      {"a member given twice", R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
       K::unreadable, "the member \"content\" is given twice in choices[0].delta"},
      {"text after the value", R"({"choices":[]}{"choices":[]})", K::unreadable,
       "text after the JSON value"},
      {"not an object", R"("text")", K::unreadable, "the value is not an object"},
      {"not JSON", "hello", K::unreadable, "not valid JSON"},
      {"empty", "", K::unreadable, "not valid JSON"},
      {"cut short", R"({"choices":[{"delta":{"content":"a)", K::unreadable, ""},
      // What is not read is checked all the same: skipped members and later choices.
      {"NaN in a skipped member", R"({"x":NaN,"choices":[{"delta":{"content":"a"}}]})",
       K::unreadable, "not valid JSON"},
      {"a broken literal in a skipped member",
       R"({"choices":[{"delta":{"content":"a"},"logprobs":tru}]})", K::unreadable,
       "not valid JSON"},
      {"a member without its colon", R"({"choices":[{"delta":{"content":"a"}}],"usage":{"a" "b"}})",
       K::unreadable, "not valid JSON"},
      {"elisions in a later choice", R"({"choices":[{"delta":{"content":"a"}},{"junk":[,,,]}]})",
       K::unreadable, "not valid JSON in choices (expected a value)"},
      {"nested one past the bound",
       R"({"choices":[],"x":)" + std::string(1024, '[') + std::string(1024, ']') + "}",
       K::unreadable, "not valid JSON (nested deeper than 1024 levels)"},
      {"nested to the bound",
       R"({"choices":[{"delta":{"content":"a"}}],"x":)" + std::string(1023, '[') +
           std::string(1023, ']') + "}",
       K::chunk, "a"},
  };
  // The reader and the chunk are reused across rows, so each row also checks that read clears the
  // previous row's content, refusal and finished. For example, the row after a finish must report
  // finished false.
  openai::ChunkReader reader;
  Chunk chunk;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string data = row.data;
    reader.read(data, chunk);
    EXPECT_EQ(chunk.kind, row.kind) << chunk.message;
    if (row.kind == K::chunk) {
      EXPECT_EQ(chunk.content, row.content_or_message);
      EXPECT_EQ(chunk.refusal, row.refusal);
      EXPECT_EQ(chunk.finished, row.finished);
    } else {
      // For non-chunk kinds the message is checked only as a prefix, so an empty expectation, as
      // in the cut-short row, accepts any message. content must be empty and finished false.
      EXPECT_TRUE(chunk.message.starts_with(row.content_or_message)) << chunk.message;
      EXPECT_EQ(chunk.content, "");
      EXPECT_FALSE(chunk.finished);
    }
  }
}

}  // namespace
