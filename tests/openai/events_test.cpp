// A streamed body read as it arrives: every recorded stream whole, split in two at every offset,
// byte by byte, and cut at every length; then the ends of a stream, error reports, refusals,
// chunks that cannot be read, and the key kept out of everything handed out.

#include "openai/events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "openai/vectors.hpp"

namespace {

using openai::Step;
using K = Step::Kind;

// One chunk with an empty delta and finish_reason stop, appended after refusal deltas so the
// answer ends complete; a refusal with no end is reported only as cut short.
const std::string kFinishForRefusal = R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
                                      "\n\n";

// What one run of the reader gave, gathered by run() and compared by the tests.
struct Outcome {
  // All text handed out, joined in order.
  std::string text;
  // The note of each note step, in the order the reader gave them.
  std::vector<std::string> notes;
  Step last;                        // done or failed; more when the body was not ended
  std::size_t unread = 0;           // pieces not fed because the answer had ended
  std::vector<std::string> writes;  // the text of each piece, as one write would carry it
};

/// Feeds `pieces`, taking every step after each; then ends the body when `end`.
Outcome run(const std::vector<std::string_view>& pieces, bool end = true,
            const std::string& key = {}) {
  // The key, possibly empty, is what the reader redacts from everything it hands out; the last
  // test checks this.
  openai::EventReader reader(key);
  Outcome o;
  std::string text;
  // Takes steps until the reader asks for more bytes (returns false) or gives done or failed
  // (records it, returns true); note steps are kept and never stop the loop.
  const auto drain = [&] {
    for (;;) {
      const Step step = reader.next(text);
      // A step's text counts as one write only when non-empty, so writes shows how the reader
      // grouped text per step; clearing the buffer makes each step start empty.
      if (!text.empty()) o.writes.push_back(text);
      o.text += text;
      text.clear();
      if (step.kind == K::note) {
        o.notes.push_back(step.note);
        continue;
      }
      if (step.kind == K::more) return false;
      o.last = step;
      return true;
    }
  };
  // Once the answer ends, the rest is left unfed and counted: with four pieces and an end after
  // the second, unread is 4 - 1 - 1 = 2.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    reader.feed(pieces[i]);
    if (drain()) {
      o.unread = pieces.size() - i - 1;
      return o;
    }
  }
  // Reached only when no piece ended the answer; without `end`, last keeps its default kind.
  if (end) {
    reader.end();
    drain();
  }
  return o;
}

// What a user would see: "(cut short)" for a done that is not complete, the rendered error for
// failed, and nothing for a complete done or a run that never ended.
std::string shown(const Outcome& o) {
  if (o.last.kind == K::done && !o.last.complete) return "(cut short)";
  return o.last.kind == K::failed ? o.last.error.to_string() : std::string();
}

/// Every stream of the samples, with what it must give.
struct Sample {
  std::string name, body, content, stderr_text;
  int exit = 0;
};

// Gathers the streamed samples with their expected text, plus the error samples whose status is
// 200, which are errors inside a stream and expect no text.
std::vector<Sample> samples() {
  std::vector<Sample> all;
  const auto& v = test::openai_vectors();
  for (const auto& s : v.at("chat_completion_stream"))
    all.push_back({s.at("name"), s.at("body"), s.at("expected_content"), s.at("expected_stderr"),
                   s.at("expected_exit")});
  for (const auto& s : v.at("errors")) {
    // Other statuses are whole error bodies, read by the reply tests instead.
    if (s.at("status") != 200) continue;
    all.push_back(
        {s.at("name"), s.at("body_text"), "", s.at("expected_stderr"), s.at("expected_exit")});
  }
  return all;
}

// The whole body fed in one piece sets the reference; every two-piece split and byte-by-byte
// feeding must give the same text, shown error and ending.
TEST(EventReader, EveryRecordedStreamWholeSplitAndByteByByte) {
  const auto all = samples();
  // A floor on the sample count, so the loop cannot pass with too few samples to check.
  ASSERT_GE(all.size(), 9u);
  for (const Sample& s : all) {
    SCOPED_TRACE(s.name);
    const std::string_view body = s.body;
    const Outcome whole = run({body});
    EXPECT_EQ(whole.text, s.content);
    // An expected exit of 0 means the stream must end done; any other, failed.
    EXPECT_EQ(whole.last.kind, s.exit == 0 ? K::done : K::failed);
    EXPECT_EQ(shown(whole), s.stderr_text);
    EXPECT_TRUE(whole.notes.empty());
    // cut runs to body.size() inclusive, so the splits with an empty first half and an empty
    // second half are both tried.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      const Outcome split = run({body.substr(0, cut), body.substr(cut)});
      ASSERT_EQ(split.text, whole.text) << "split at " << cut;
      ASSERT_EQ(shown(split), shown(whole)) << "split at " << cut;
      ASSERT_EQ(split.last.kind, whole.last.kind) << "split at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
    const Outcome bytewise = run(bytes);
    EXPECT_EQ(bytewise.text, whole.text);
    EXPECT_EQ(shown(bytewise), shown(whole));
  }
}

// Each strictly shorter prefix is fed alone and then ended.
TEST(EventReader, ABodyCutAtEveryLengthInventsNothing) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    const std::string_view body = s.body;
    const Outcome whole = run({body});
    for (std::size_t length = 0; length < body.size(); ++length) {
      const Outcome cut = run({body.substr(0, length)});
      // What came out is the start of the answer, and the end is complete only where a
      // finish_reason or [DONE] came before the cut.
      ASSERT_TRUE(whole.text.starts_with(cut.text)) << "cut at " << length;
      // After end() the reader has decided: it never asks for more.
      ASSERT_NE(cut.last.kind, K::more) << "cut at " << length;
      if (cut.last.kind == K::done && cut.last.complete) {
        EXPECT_EQ(whole.last.kind, K::done) << "cut at " << length;
      }
      // A cut chunk yields no note either; the streamed front() runs only when the assertion
      // fails, that is, when notes is non-empty.
      ASSERT_TRUE(cut.notes.empty()) << cut.notes.front();
    }
  }
}

TEST(EventReader, TheEndsOfAStream) {
  const std::string chunk = R"(data: {"choices":[{"delta":{"content":"Hel"}}]})"
                            "\n\n";
  const std::string chunk2 = R"(data: {"choices":[{"delta":{"content":"lo"}}]})"
                             "\n\n";
  const std::string finish = R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
                             "\n\n";
  const std::string done = "data: [DONE]\n\n";
  const std::string cut_short = "(cut short)";
  struct Row {
    const char* what;
    std::string body;
    std::string text;
    K kind;
    std::string error;
  };
  // Each row is one body fed whole and ended. A finish_reason or [DONE] alone makes the end
  // complete; with neither, the kind is still done but shown as cut short. A [DONE] with a
  // trailing space does not end the stream, so the finish_reason after it does. Two data lines are
  // joined by a newline, which is JSON white space, so they read as one chunk. In the UTF-8 rows
  // the offset is the chunks before plus 6, the length of "data: ", so it points at the bad byte.
  const std::vector<Row> rows = {
      {"[DONE]", chunk + chunk2 + finish + done, "Hello", K::done, ""},
      {"[DONE] without a finish_reason", chunk + chunk2 + done, "Hello", K::done, ""},
      {"no [DONE] after a finish_reason", chunk + chunk2 + finish, "Hello", K::done, ""},
      {"no [DONE], no finish_reason", chunk + chunk2, "Hello", K::done, cut_short},
      {"nothing at all", "", "", K::done, cut_short},
      {"only comments and blank lines", ": ping\n\n\n: ping\n\n", "", K::done, cut_short},
      // An answer with no text at all (a tool call, reasoning alone) fails as a whole one does;
      // empty text is text.
      {"ended with no content anywhere",
       R"(data: {"choices":[{"delta":{"role":"assistant","content":null,"tool_calls":[]}}]})"
       "\n\n" +
           finish + done,
       "", K::failed,
       "OpenAI error: the answer holds no text: choices[0].delta.content is null or missing in "
       "every chunk"},
      {"only [DONE]", done, "", K::failed,
       "OpenAI error: the answer holds no text: choices[0].delta.content is null or missing in "
       "every chunk"},
      {"empty text, then [DONE]",
       R"(data: {"choices":[{"delta":{"content":""}}]})"
       "\n\n" +
           done,
       "", K::done, ""},
      {"nothing after [DONE] is read", chunk + done + chunk2 + "data: {oops\n\nerror: {}\n\n",
       "Hel", K::done, ""},
      {"[DONE] must be exact", chunk + "data: [DONE] \n\n" + finish, "Hel", K::done, ""},
      {"an event of another type is passed over",
       chunk + "event: ping\ndata: {\"x\":1}\n\n" + chunk2 + done, "Hello", K::done, ""},
      {"CRLF line ends",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\r\n\r\ndata: [DONE]\r\n\r\n", "a",
       K::done, ""},
      {"a data line split in two lines is one chunk",
       "data: {\"choices\":[{\"delta\":\ndata: {\"content\":\"a\"}}]}\n\n" + done, "a\0", K::done,
       ""},
      {"an error event mid-stream",
       chunk + R"(data: {"error":{"message":"Context size has been exceeded.","code":500}})" +
           "\n\n" + done,
       "Hel", K::failed, "OpenAI error: Context size has been exceeded."},
      {"an error event without a message: its data",
       chunk + R"(data: {"error":{"code":500}})" + "\n\n", "Hel", K::failed,
       R"(OpenAI error: {"error":{"code":500}})"},
      {"the legacy error field",
       chunk + R"(error: {"code":400,"message":"too long","type":"invalid_request_error"})" +
           "\n\n" + done,
       "Hel", K::failed, "OpenAI error: too long"},
      {"the legacy error field, not JSON", "error: upstream went away\n\n", "", K::failed,
       "OpenAI error: upstream went away"},
      {"an event named error", "event: error\ndata: {\"message\":\"overloaded\"}\n\n", "",
       K::failed, "OpenAI error: overloaded"},
      {"an error after a finish_reason still fails",
       chunk + finish + "error: {\"message\":\"m\"}\n\n", "Hel", K::failed, "OpenAI error: m"},
      {"invalid UTF-8", chunk + "data: \xff\n\n", "Hel", K::failed,
       "OpenAI error: invalid UTF-8 in the event stream at byte offset " +
           std::to_string(chunk.size() + 6)},
      {"cut inside a UTF-8 character", chunk + finish + "data: \xc3", "Hel", K::failed,
       "OpenAI error: invalid UTF-8 in the event stream at byte offset " +
           std::to_string(chunk.size() + finish.size() + 6)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome o = run({row.body});
    EXPECT_EQ(o.text, row.text.c_str());
    EXPECT_EQ(o.last.kind, row.kind);
    EXPECT_EQ(shown(o), row.error);
  }
}

// Refusal deltas are joined and end the answer as failed with kind refusal, while content handed
// out before stays handed out.
TEST(EventReader, RefusalsAreGatheredAndEndTheAnswerAsRefused) {
  // The text goes between the quotes as it is, so it must already be valid JSON string content,
  // escapes included.
  const auto refusal = [](const std::string& text) {
    return R"(data: {"choices":[{"delta":{"refusal":")" + text + R"("}}]})" + "\n\n";
  };
  const std::string content = R"(data: {"choices":[{"delta":{"content":"Sure. "}}]})"
                              "\n\n";
  const std::string finish = R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})"
                             "\n\n";
  struct Row {
    const char* what;
    std::string body, text, error;
  };
  const std::vector<Row> rows = {
      {"refusal deltas joined",
       refusal("") + refusal("I'm") + refusal(" sorry.") + finish + "data: [DONE]\n\n", "",
       "OpenAI refusal: I'm sorry."},
      {"content before it stays", content + refusal("No.") + "data: [DONE]\n\n", "Sure. ",
       "OpenAI refusal: No."},
      {"an empty refusal is none", refusal("") + content + "data: [DONE]\n\n", "Sure. ", ""},
      {"cut short: no refusal, but an answer cut short", refusal("No"), "", "(cut short)"},
      {"shown safely", refusal("a\\u001b[2Jb\\r\\n") + finish, "", "OpenAI refusal: a\\u{1b}[2Jb"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome o = run({row.body});
    EXPECT_EQ(o.text, row.text);
    EXPECT_EQ(shown(o), row.error);
    if (row.error.starts_with("OpenAI refusal")) {
      EXPECT_EQ(o.last.error.kind, openai::Error::Kind::refusal);
    }
  }
}

TEST(EventReader, AVeryLongRefusalIsShownBounded) {
  // A megabyte of refusal text in 1,024 chunks: the message shows its start, bounded.
  std::string body;
  const std::string piece(1024, 'r');
  for (int i = 0; i < 1024; ++i)
    body += R"(data: {"choices":[{"delta":{"refusal":")" + piece + R"("}}]})" + "\n\n";
  // Without this finish the refusal would be reported only as cut short.
  body += kFinishForRefusal;
  const Outcome o = run({body});
  ASSERT_EQ(o.last.kind, K::failed);
  EXPECT_EQ(o.last.error.kind, openai::Error::Kind::refusal);
  // 1,024 pieces of 1,024 bytes make 1,048,576 bytes of refusal; the message keeps the first 4,096
  // and adds the ellipsis.
  EXPECT_EQ(o.last.error.message, std::string(4096, 'r') + "…");
}

// Chunks are numbered from 1 in the order they come; chunk 2 is not JSON and chunk 3 has content
// of the wrong type, so each is skipped with one note while the text of chunks 1 and 4 goes on.
TEST(EventReader, AnUnreadableChunkIsSkippedWithOneNote) {
  const std::string body = R"(data: {"choices":[{"delta":{"content":"a"}}]})"
                           "\n\n"
                           "data: {not json\n\n"
                           R"(data: {"choices":[{"delta":{"content":7}}]})"
                           "\n\n"
                           R"(data: {"choices":[{"delta":{"content":"b"}}]})"
                           "\n\n"
                           "data: [DONE]\n\n";
  const Outcome o = run({body});
  EXPECT_EQ(o.text, "ab");
  EXPECT_EQ(o.last.kind, K::done);
  ASSERT_EQ(o.notes.size(), 2u);
  EXPECT_TRUE(o.notes[0].starts_with("OpenAI warning: skipped chunk 2 (not valid JSON"))
      << o.notes[0];
  // The note ends with the chunk's data as it came, after "): "; the reason before it is matched
  // only by its start.
  EXPECT_TRUE(o.notes[0].ends_with("): {not json")) << o.notes[0];
  EXPECT_EQ(o.notes[1],
            "OpenAI warning: skipped chunk 3 (choices[0].delta.content is not a string or null): "
            R"({"choices":[{"delta":{"content":7}}]})");
  // The text before a note is handed out before the note, the text after it after.
  EXPECT_EQ(o.writes, (std::vector<std::string>{"a", "b"}));
}

TEST(EventReader, ANoteShowsTheChunkAsItCame) {
  // The chunk reader unescapes strings (names too) where they lie: a note must not show its
  // leftovers, whatever fault comes after them.
  const std::vector<std::string> chunks = {
      R"({"choices":[{"delta":{"content":"caf\u00e9 \"x\" \\ \ud83d\ude00"}}],"x":tru})",
      R"({"choices":[{"delta":{"content":"a\nb"}}],"choices":[]})",
      R"({"ch\u006fices":[{"delta":{"content":"a"}}],"x":[1,]})",
      R"({"choices":[{"delta":{"content":"q\"","refusal":7}}]})",
  };
  // In each chunk the content reads fine before a later fault: a broken literal, choices given
  // twice, a broken array after an escaped name, a refusal of the wrong type.
  for (const std::string& data : chunks) {
    const Outcome o = run({"data: " + data + "\n\ndata: [DONE]\n\n"});
    ASSERT_EQ(o.notes.size(), 1u) << data;
    EXPECT_TRUE(o.notes[0].ends_with("): " + data)) << o.notes[0];
    // A skipped chunk gives no text at all, even where its content came before the fault.
    EXPECT_EQ(o.text, "") << data;
  }
  // A long one shows its start as it came, and the mark that it was cut.
  const std::string long_data =
      R"({"choices":[{"delta":{"content":")" + std::string(100000, 'a') + R"(\n"}}],"x":tru})";
  const Outcome o = run({"data: " + long_data + "\n\ndata: [DONE]\n\n"});
  ASSERT_EQ(o.notes.size(), 1u);
  // The note shows the first text::max_shown bytes of the raw data, not the unescaped content, and
  // then text::cut_mark.
  EXPECT_TRUE(o.notes[0].ends_with("): " + long_data.substr(0, text::max_shown) +
                                   std::string(text::cut_mark)))
      << o.notes[0].substr(0, 200);
}

// Five chunks in one piece give one write, "01234": a step carries all the text the piece
// produced, and the [DONE] piece adds no write.
TEST(EventReader, TheTextOfOnePieceComesOutTogether) {
  std::string body;
  for (int i = 0; i < 5; ++i)
    body += R"(data: {"choices":[{"delta":{"content":")" + std::to_string(i) + R"("}}]})" + "\n\n";
  const Outcome o = run({body, "data: [DONE]\n\n"});
  EXPECT_EQ(o.writes, (std::vector<std::string>{"01234"}));
  EXPECT_EQ(o.last.kind, K::done);
}

// The key echoed in the content is redacted at every two-piece split of the body, whether it
// straddles chunks, pieces or both.
TEST(EventReader, TheKeyIsKeptOutOfEverythingHandedOut) {
  const std::string key = "sk-Zq81wLmTnB";
  const auto delta = [](const std::string& text) {
    return R"(data: {"choices":[{"delta":{"content":")" + text + R"("}}]})" + "\n\n";
  };
  // The key echoed in the answer, split across three chunks, and whole in a fourth.
  const std::string body = delta("your key: sk-Z") + delta("q81wL") + delta("mTnB, again ") +
                           delta("sk-Zq81wLmTnB.") + "data: [DONE]\n\n";
  const std::string_view view = body;
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    const Outcome o = run({view.substr(0, cut), view.substr(cut)}, true, key);
    ASSERT_EQ(o.text, "your key: <redacted>, again <redacted>.") << "split at " << cut;
    // No write may hold even the key's start, so text that could begin the key is held back until
    // it can be decided.
    for (const std::string& w : o.writes) ASSERT_EQ(w.find("sk-Zq81"), std::string::npos) << w;
  }
  // In an error report, a refusal, a note.
  struct Row {
    std::string body, shown;
  };
  // An error event's message, the legacy error field and a refusal ended in its own chunk are each
  // shown redacted.
  const std::vector<Row> rows = {
      {R"(data: {"error":{"message":"bad key sk-Zq81wLmTnB"}})"
       "\n\n",
       "OpenAI error: bad key <redacted>"},
      {"error: sk-Zq81wLmTnB\n\n", "OpenAI error: <redacted>"},
      {R"(data: {"choices":[{"delta":{"refusal":"not with sk-Zq81wLmTnB"},"finish_reason":"stop"}]})"
       "\n\n",
       "OpenAI refusal: not with <redacted>"},
  };
  for (const Row& row : rows) EXPECT_EQ(shown(run({row.body}, true, key)), row.shown);
  // An unreadable chunk holding the key: the note's raw data is shown with the key redacted.
  const Outcome noted = run({"data: {sk-Zq81wLmTnB\n\ndata: [DONE]\n\n"}, true, key);
  ASSERT_EQ(noted.notes.size(), 1u);
  EXPECT_EQ(noted.notes[0].find("sk-Zq81"), std::string::npos) << noted.notes[0];
  EXPECT_TRUE(noted.notes[0].ends_with(": {<redacted>")) << noted.notes[0];
}

}  // namespace
