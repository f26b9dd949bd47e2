/*
 * Tests AnswerStream, which takes a streamed reply in arbitrary pieces, finds the JSON records in
 * it, passes each readable record's response text to a callback in order, and reports through
 * done() whether a record with done true arrived. The read helper plays a whole stream: it feeds
 * each piece, stops at the first status other than more and keeps its message, and otherwise calls
 * finish so that a last line without a line feed is still read. Cases cover records split across
 * pieces, several values on one line, garbage and unreadable records that are skipped, a server
 * error that ends the stream, and a line longer than the cutter's bound.
 */
#include "ollama/stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ollama {
namespace {

// Builds a readable record with done false. text is pasted in raw, so any escapes in it reach the
// stream's own unescaping; rec("c\\n") yields the text c followed by a line feed.
std::string rec(std::string_view text) {
  return R"({"model":"m","created_at":"c","response":")" + std::string(text) + R"(","done":false})";
}

// What one played stream produced: the texts in order, the final status, the message when that
// status was not more, and done() as read after finish.
struct Read {
  std::vector<std::string> texts;
  AnswerStream::Status status = AnswerStream::Status::more;
  std::string message;
  bool done = false;
};

/// Feeds `pieces` one after another, then finishes, as a streamed cast does.
Read read(const std::vector<std::string>& pieces) {
  AnswerStream stream;
  Read r;
  // Each view is copied at once into an owned string, so the collected texts do not depend on the
  // stream's buffers.
  const auto text = [&r](std::string_view t) { r.texts.emplace_back(t); };
  for (const std::string& piece : pieces) {
    r.status = stream.feed(piece, text);
    // Any status other than more ends the stream here. finish is not called, so done stays at its
    // default of false.
    if (r.status != AnswerStream::Status::more) {
      r.message = stream.message();
      return r;
    }
  }
  // finish reads the unfinished last line, which may still hold a record or an error.
  r.status = stream.finish(text);
  if (r.status != AnswerStream::Status::more) r.message = stream.message();
  r.done = stream.done();
  return r;
}

// done comes only from a readable record whose done is true. Once it is set, later records leave
// it set. A done member in a record that lacks the other required members does not count.
TEST(AnswerStream, NotesWhetherTheRecordThatEndsTheAnswerArrived) {
  const std::string last = R"({"model":"m","created_at":"c","response":"z","done":true})";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    bool done;
  } cases[] = {
      {"the last record says done", {rec("a") + "\n" + last + "\n"}, true},
      {"without its line feed", {rec("a") + "\n" + last}, true},
      {"split between pieces", {last.substr(0, 40), last.substr(40)}, true},
      {"records after it change nothing", {last + "\n" + rec("b") + "\n"}, true},
      {"no record says done", {rec("a") + "\n" + rec("b") + "\n"}, false},
      {"cut inside the last record", {rec("a") + "\n" + last.substr(0, 50)}, false},
      {"done in an unreadable record",
       {R"({"done":true})"
        "\n"},
       false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.pieces).done, c.done) << c.name;
}

// Every case must end with status more; only the texts differ. Text that is not a value drops the
// rest of its line: in the garbage case, b after " x " is lost, while c on the next line survives.
TEST(AnswerStream, HandsOnTheTextsOfEveryRecordInOrder) {
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    V pieces;
    V texts;
  } cases[] = {
      {"one record a line", {rec("a") + "\n" + rec("b") + "\n"}, {"a", "b"}},
      {"a record split between pieces", {rec("a").substr(0, 9), rec("a").substr(9) + "\n"}, {"a"}},
      {"the last line without a line feed", {rec("a") + "\n" + rec("b")}, {"a", "b"}},
      {"two records on a line",
       {rec("a") + rec("b") + "\r\n" + rec("c") + " " + rec("d")},
       {"a", "b", "c", "d"}},
      {"garbage drops the rest of its line",
       {rec("a") + " x " + rec("b") + "\n" + rec("c")},
       {"a", "c"}},
      {"unreadable records skipped",
       {R"({"model":1})"
        "\n" +
        rec("a") + "\n[1]\n"},
       {"a"}},
      {"blank lines", {"\n\n" + rec("a") + "\n\n"}, {"a"}},
      // Each value of a line is found whatever is wrong with the one before it, with or
      // without a backslash on the line (strings unescaped in place).
      {"brackets in a string", {rec("}{") + rec("]") + "\n"}, {"}{", "]"}},
      {"not JSON, then a record", {R"({"a":tru})" + rec("b") + "\n"}, {"b"}},
      {"not JSON, then a record, escapes", {R"({"a":"\"","b":tru})" + rec("c\\n")}, {"c\n"}},
      {"a record without its members, then one",
       {R"({"model":"m","x":[{"y":[]}]})" + rec("b") + "\n"},
       {"b"}},
      {"a member given twice, then a record",
       {R"({"model":"m","model":"n","x":[1,{"y":2}]})" + rec("b") + "\n"},
       {"b"}},
      {"a mistyped member, then a record", {R"({"done":"no","x":{"y":[1]}})" + rec("b")}, {"b"}},
      {"bad UTF-8 in the middle value",
       {rec("a") + R"({"x":"\xff"})" + rec("c") + "\n"},
       {"a", "c"}},
      {"nested too deeply, then a record",
       {R"({"x":)" + std::string(1100, '[') + std::string(1100, ']') + "}" + rec("b")},
       {"b"}},
      {"an array, then a record", {"[1,{}]" + rec("b") + "\n"}, {"b"}},
      {"a record that never closes", {R"({"x":[)" + rec("b") + "\n" + rec("c")}, {"c"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    const Read r = read(c.pieces);
    EXPECT_EQ(r.status, AnswerStream::Status::more) << c.name;
    EXPECT_EQ(r.texts, c.texts) << c.name;
  }
}

// An error record ends the stream with error status and its message. Texts of records before it,
// even on the same line, are still handed on, and nothing after it is read, so c never appears.
// The second case shows that finish finds an error on the last, unterminated line.
TEST(AnswerStream, TheServersErrorEndsItAfterTheTextsBefore) {
  const Read r = read({rec("a") + "\n" + rec("b") + R"({"error":"boom"})" + "\n" + rec("c")});
  EXPECT_EQ(r.status, AnswerStream::Status::error);
  EXPECT_EQ(r.message, "boom");
  EXPECT_EQ(r.texts, (std::vector<std::string>{"a", "b"}));

  const Read last = read({rec("a") + "\n" + R"({"error":"late"})"});  // on the unfinished line
  EXPECT_EQ(last.status, AnswerStream::Status::error);
  EXPECT_EQ(last.message, "late");
  EXPECT_EQ(last.texts, (std::vector<std::string>{"a"}));
}

// The opened record plus max_line bytes of x makes the unfinished line longer than the cutter's
// limit, so the stream reports too_long after handing on a, the text of the complete record before
// it.
TEST(AnswerStream, ARecordBeyondTheBoundIsRefused) {
  const std::string open = R"({"model":"m","response":")";
  const Read r = read({rec("a") + "\n" + open, std::string(NdjsonCutter::max_line, 'x')});
  EXPECT_EQ(r.status, AnswerStream::Status::too_long);
  EXPECT_EQ(r.texts, (std::vector<std::string>{"a"}));
}

}  // namespace
}  // namespace ollama
