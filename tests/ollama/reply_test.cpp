/*
 * Tests ReplyReader, which reads one whole JSON reply text into a Reply and returns readable,
 * unreadable or error, with message() giving either the reason for a refusal or the server's own
 * words. The kReadable and kUnreadable tables run through a single reader in turn, so the order of
 * cases also tests that no state carries over from one case to the next. After every refusal, a
 * good record must still read. Further tests check that every member is copied out and that
 * optional members are reset between reads, that a lone error member gives error status, that
 * read_in_place leaves the response viewing the caller's buffer, and that recorded server bodies
 * read as expected.
 */
#include "ollama/reply.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/sandbox.hpp"

namespace ollama {
namespace {

// The shared model and created_at members. The string ends in a comma so a case can write response
// and done straight after it inside its own braces.
const std::string kHead = R"("model":"m","created_at":"2024-01-01T00:00:00Z",)";

/// A record with the four required members (response "hi", done false) and `more` after them.
std::string record(const std::string& more = {}) {
  // more is glued directly after done, so it must begin with a comma to keep the object valid;
  // e.g. record(",\"x\":1") gives an object that ends in "done":false,"x":1 followed by the
  // closing brace.
  return "{" + kHead + R"("response":"hi","done":false)" + more + "}";
}

// One accepted case: a name printed on failure, the raw text handed to the reader, and the
// response expected after unescaping.
struct Readable {
  const char* name;
  std::string text;
  std::string response;
};

// Covers free layout (member order, white space), escape decoding (a surrogate pair must become
// four UTF-8 bytes), the integer limits of optional members (context at both int32 ends,
// total_duration at the uint64 maximum), null standing for an absent member, and unknown members
// of any shape. Unknown members are skipped yet still parsed. The last case nests 1023 brackets
// inside the object, 1024 levels in all, which is the largest depth accepted.
const std::vector<Readable> kReadable = {
    {"the four required members", record(), "hi"},
    {"members in another order", R"({"done":true,"response":"x","created_at":"c","model":"m"})",
     "x"},
    {"white space around and inside",
     " \r\n\t{ \"model\" : \"m\" , \"created_at\":\"c\",\n"
     "\"response\":\"y\",\"done\":false }\r\n ",
     "y"},
    {"escapes in the text",
     "{" + kHead + R"("response":"a\"b\\c\n\u00e9\ud83d\ude00/","done":false})",
     "a\"b\\c\n\xc3\xa9\xf0\x9f\x98\x80/"},
    {"raw UTF-8 in the text", "{" + kHead + "\"response\":\"\xc3\xa9t\xc3\xa9\",\"done\":false}",
     "\xc3\xa9t\xc3\xa9"},
    {"empty text", "{" + kHead + R"("response":"","done":true})", ""},
    {"a member name written with an escape", "{" + kHead + R"("respons\u0065":"e","done":false})",
     "e"},
    {"all optional members set",
     record(
         R"(,"context":[1,-2,2147483647,-2147483648],"total_duration":18446744073709551615,)"
         R"("prompt_eval_count":26,"prompt_eval_duration":0,"eval_count":290,"eval_duration":1)"),
     "hi"},
    {"all optional members null",
     record(R"(,"context":null,"total_duration":null,"prompt_eval_count":null,)"
            R"("prompt_eval_duration":null,"eval_count":null,"eval_duration":null)"),
     "hi"},
    {"empty context", record(R"(,"context":[])"), "hi"},
    {"other members ignored, whatever their value",
     record(
         R"(,"done_reason":"stop","load_duration":5,"x":{"a":[1,{"b":null}],"c":true},"y":-1.5e3)"),
     "hi"},
    {"an error member beside a whole record", record(R"(,"error":"ignored")"), "hi"},
    // Only the members read are refused when given twice: remembering every other name would
    // cost memory and time by the number of members.
    {"an ignored member given twice", record(R"(,"x":1,"x":1)"), "hi"},
    {"an ignored member nested to the bound",
     record(",\"x\":" + std::string(1023, '[') + std::string(1023, ']')), "hi"},
};

// A fresh Reply is used per case but one reader serves them all; on failure, the case name and the
// reader's message are printed beside the expectation.
TEST(ReplyReader, ReadsRecords) {
  ReplyReader reader;
  for (const Readable& c : kReadable) {
    Reply reply;
    EXPECT_EQ(reader.read(c.text, reply), ReplyStatus::readable)
        << c.name << ": " << reader.message();
    EXPECT_EQ(reply.response, c.response) << c.name;
  }
}

// Reads a record with every optional member set, then a bare record into the same Reply. The
// second read proves the reader clears optional members instead of leaving the earlier values
// behind.
TEST(ReplyReader, ReadsEveryMember) {
  ReplyReader reader;
  Reply reply;
  ASSERT_EQ(reader.read(record(R"(,"context":[7,-8],"total_duration":1,"prompt_eval_count":2,)"
                               R"("prompt_eval_duration":3,"eval_count":4,"eval_duration":5)"),
                        reply),
            ReplyStatus::readable);
  EXPECT_EQ(reply.model, "m");
  EXPECT_EQ(reply.created_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(reply.response, "hi");
  EXPECT_FALSE(reply.done);
  ASSERT_TRUE(reply.context);
  // context is copied into a vector of int32 so the whole sequence compares at once; the input
  // [7,-8] must come out as {7, -8}.
  EXPECT_EQ(std::vector<std::int32_t>(reply.context->begin(), reply.context->end()),
            (std::vector<std::int32_t>{7, -8}));
  // Comparing an optional count or duration with a plain value is true only when the value is
  // present and equal, so each line checks both at once.
  EXPECT_EQ(reply.total_duration, 1u);
  EXPECT_EQ(reply.prompt_eval_count, 2u);
  EXPECT_EQ(reply.prompt_eval_duration, 3u);
  EXPECT_EQ(reply.eval_count, 4u);
  EXPECT_EQ(reply.eval_duration, 5u);

  ASSERT_EQ(reader.read(record(), reply), ReplyStatus::readable);
  EXPECT_FALSE(reply.context);  // nothing left over from the record before
  EXPECT_FALSE(reply.total_duration);
}

// One refused case. message is compared exactly only when it is non-empty; an empty message means
// any non-empty reason will do.
struct Unreadable {
  const char* name;
  std::string text;
  std::string message;  ///< what the reader says was wrong (empty: not checked)
};

// Groups: texts that are not a JSON object, required members missing or of the wrong type,
// optional integers just outside their ranges (one past int32 for context; negative, fractional or
// past uint64 for durations and counts), duplicates of read members (even when spelled with an
// escape), trailing text, broken UTF-8 or escapes, and faults inside members that are otherwise
// ignored. The two nesting cases sit either side of the bound: 1024 brackets plus the outer object
// make 1025 levels. The 100000-level case is refused even though complete required members follow
// it.
const std::vector<Unreadable> kUnreadable = {
    {"empty", "", ""},
    {"white space only", " \n ", ""},
    {"not JSON", "not json", ""},
    {"an array", "[]", "not a JSON object"},
    {"a string", "\"x\"", "not a JSON object"},
    {"cut short", record().substr(0, 30), ""},
    {"missing model", R"({"created_at":"c","response":"r","done":true})",
     "missing member \"model\""},
    {"missing created_at", R"({"model":"m","response":"r","done":true})",
     "missing member \"created_at\""},
    {"missing response", "{" + kHead + R"("done":true})", "missing member \"response\""},
    {"missing done", "{" + kHead + R"("response":"r"})", "missing member \"done\""},
    {"response null", "{" + kHead + R"("response":null,"done":true})",
     "member \"response\" is not a string"},
    {"response a number", "{" + kHead + R"("response":1,"done":true})", ""},
    {"model null", R"({"model":null,"created_at":"c","response":"r","done":true})", ""},
    {"done a string", "{" + kHead + R"("response":"r","done":"true"})",
     "member \"done\" is not a boolean"},
    {"done null", "{" + kHead + R"("response":"r","done":null})", ""},
    {"context holding a fraction", record(R"(,"context":[1.5])"), ""},
    {"context above 32 bits", record(R"(,"context":[2147483648])"), ""},
    {"context below 32 bits", record(R"(,"context":[-2147483649])"), ""},
    {"context holding a string", record(R"(,"context":["1"])"), ""},
    {"context an object", record(R"(,"context":{})"), ""},
    {"negative duration", record(R"(,"total_duration":-1)"), ""},
    {"fractional duration", record(R"(,"eval_duration":1.0)"), ""},
    {"duration above 64 bits", record(R"(,"prompt_eval_duration":18446744073709551616)"), ""},
    {"count as a string", record(R"(,"eval_count":"3")"), ""},
    {"negative count", record(R"(,"prompt_eval_count":-3)"), ""},
    {"response given twice", record(R"(,"response":"again")"), "duplicate member \"response\""},
    {"an optional member given twice", record(R"(,"eval_count":1,"eval_count":1)"), ""},
    {"a duplicate written with an escape", record(R"(,"d\u006fne":true)"), ""},
    {"text after the value", record() + " x", ""},
    {"a second value after the first", record() + record(), "trailing text after the value"},
    {"invalid UTF-8 in the text", "{" + kHead + "\"response\":\"\xff\",\"done\":false}", ""},
    {"invalid UTF-8 in an ignored member", record(",\"x\":\"\xc3\x28\""), ""},
    {"a raw control character in a string", "{" + kHead + "\"response\":\"a\x01\",\"done\":false}",
     ""},
    {"a bad escape", "{" + kHead + R"("response":"\q","done":false})", ""},
    {"a broken atom in an ignored member", record(R"(,"x":tru)"), ""},
    {"an error member that is not a string", R"({"error":5})", ""},
    // Members that are not read are checked all the same.
    {"NaN in an ignored member", record(R"(,"x":NaN)"), ""},
    {"a member without its colon in an ignored object", record(R"(,"x":{"a" "b"})"), ""},
    {"elisions in an ignored array", record(R"(,"x":[,,,])"), ""},
    {"a bad escape in an ignored member", record(R"(,"x":"\q")"), ""},
    {"an error member holding invalid JSON", record(R"(,"error":[1,])"), ""},
    {"an ignored member nested one past the bound",
     record(",\"x\":" + std::string(1024, '[') + std::string(1024, ']')),
     "invalid JSON: nested deeper than 1024 levels"},
    {"a record nested far past the bound",
     "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + "," + kHead +
         R"("response":"ok","done":false})",
     "invalid JSON: nested deeper than 1024 levels"},
};

// After each refusal, a good record is read with the same reader, so a failure that left the
// reader broken shows up at once under that case's name.
TEST(ReplyReader, RefusesWhatIsNotARecord) {
  ReplyReader reader;
  for (const Unreadable& c : kUnreadable) {
    Reply reply;
    EXPECT_EQ(reader.read(c.text, reply), ReplyStatus::unreadable) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(reader.message(), c.message) << c.name;
    }
    // Even where the exact words are not fixed, a refusal must never come with an empty message.
    EXPECT_FALSE(reader.message().empty()) << c.name;
    // The reader stays usable after a failure.
    ASSERT_EQ(reader.read(record(), reply), ReplyStatus::readable) << c.name;
    EXPECT_EQ(reply.response, "hi");
  }
}

// A string error member gives error status, and its unescaped text becomes the message when the
// record's required members are absent. The second read shows that a done member beside the error
// does not change this, while kReadable shows that an error member beside a whole record is
// ignored.
TEST(ReplyReader, TheServersErrorReportIsTold) {
  ReplyReader reader;
  Reply reply;
  EXPECT_EQ(reader.read(R"({"error":"model 'x' not found"})", reply), ReplyStatus::error);
  EXPECT_EQ(reader.message(), "model 'x' not found");
  EXPECT_EQ(reader.read(R"({"error":"a \"quoted\"\nline","done":true})", reply),
            ReplyStatus::error);
  EXPECT_EQ(reader.message(), "a \"quoted\"\nline");
}

TEST(ReplyReader, ReadsInPlace) {
  // The text is unescaped where it lies, and the reply points into it.
  std::string text = "{" + kHead + R"("response":"a\nb","done":false})";
  ReplyReader reader;
  Reply reply;
  // The buffer is passed as pointer and size and is changed by the unescaping, so text must stay
  // alive and unchanged while reply is used.
  ASSERT_EQ(reader.read_in_place(text.data(), text.size(), reply), ReplyStatus::readable);
  EXPECT_EQ(reply.response, "a\nb");
  // Together, these two bounds require the whole response view to lie within text's own storage
  // rather than in separate memory.
  EXPECT_GE(reply.response.data(), text.data());
  EXPECT_LE(reply.response.data() + reply.response.size(), text.data() + text.size());
}

// Reads the shared vector file. Every non-streamed generate body must read and give its expected
// text. Every error sample that carries a body must give error status; samples without body_text
// are skipped.
TEST(ReplyReader, ReadsTheRecordedReplies) {
  const auto vectors = nlohmann::json::parse(test::read_file(test::vector_path("ollama.json")));
  ReplyReader reader;
  Reply reply;
  for (const auto& c : vectors["generate_non_streamed"]) {
    ASSERT_EQ(reader.read(c["body_text"].get<std::string>(), reply), ReplyStatus::readable)
        << c["name"];
    EXPECT_EQ(reply.response, c["expected_text"].get<std::string>()) << c["name"];
  }
  for (const auto& c : vectors["errors"]) {
    if (!c.contains("body_text")) continue;
    EXPECT_EQ(reader.read(c["body_text"].get<std::string>(), reply), ReplyStatus::error)
        << c["name"];
  }
}

}  // namespace
}  // namespace ollama
