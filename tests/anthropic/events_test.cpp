// A streamed body read as it arrives: every recorded stream whole, split in two at every offset,
// byte by byte, and cut at every length; then the end of an answer, the events that add nothing,
// the server's error event, events that cannot be read, hostile events, and the secrets kept out
// of what is shown.

#include "anthropic/events.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "anthropic/vectors.hpp"

namespace {

using anthropic::Step;
using K = Step::Kind;

struct Outcome {
  std::string text;
  std::vector<std::string> notes;
  Step last;  // end or failed; more when the body was not finished
  bool end_seen = false;
  std::optional<std::string> stop_reason;
  std::vector<std::string> writes;  // the text of each piece, as one write would carry it
};

/// Feeds `pieces`, taking every step after each; then finishes the body when `finish`.
Outcome run(const std::vector<std::string_view>& pieces, bool finish = true,
            std::vector<std::string> secrets = {}) {
  anthropic::EventReader reader(std::move(secrets));
  Outcome o;
  std::string text;
  const auto drain = [&] {
    for (;;) {
      const Step step = reader.next(text);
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
  const auto done = [&] {
    o.end_seen = reader.end_seen();
    o.stop_reason = reader.stop_reason();
    return o;
  };
  for (std::string_view piece : pieces) {
    reader.feed(piece);
    if (drain()) return done();
  }
  if (finish) {
    reader.finish();
    drain();
  }
  return done();
}

std::string shown(const Outcome& o) {
  return o.last.kind == K::failed ? o.last.error.to_string() : std::string();
}

std::string event(std::string_view type, std::string_view data) {
  return "event: " + std::string(type) + "\ndata: " + std::string(data) + "\n\n";
}
std::string text_delta(std::string_view text) {
  return event("content_block_delta",
               R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                   std::string(text) + R"("}})");
}
const std::string kStop = event("message_stop", R"({"type":"message_stop"})");

struct Sample {
  std::string name, body, text, error;
  std::optional<std::string> stop_reason;
};

std::vector<Sample> samples() {
  std::vector<Sample> all;
  for (const auto& s : test::anthropic_vectors().at("message_stream")) {
    Sample sample{s.at("name"), s.at("body"), s.at("expected_text"), {}, {}};
    if (!s.at("expected_stop_reason").is_null()) sample.stop_reason = s.at("expected_stop_reason");
    if (s.contains("expected_error"))
      sample.error = "Anthropic error: " + s.at("expected_error").at("type").get<std::string>() +
                     ": " + s.at("expected_error").at("message").get<std::string>();
    all.push_back(std::move(sample));
  }
  return all;
}

TEST(EventReader, EveryRecordedStreamWholeSplitAndByteByByte) {
  const auto all = samples();
  ASSERT_GE(all.size(), 8u);
  for (const Sample& s : all) {
    SCOPED_TRACE(s.name);
    const std::string_view body = s.body;
    const Outcome whole = run({body});
    EXPECT_EQ(whole.text, s.text);
    EXPECT_EQ(whole.stop_reason, s.stop_reason);
    EXPECT_EQ(shown(whole), s.error);
    EXPECT_EQ(whole.last.kind, s.error.empty() ? K::end : K::failed);
    EXPECT_EQ(whole.end_seen, s.error.empty());
    EXPECT_TRUE(whole.notes.empty()) << whole.notes.front();
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      const Outcome split = run({body.substr(0, cut), body.substr(cut)});
      ASSERT_EQ(split.text, whole.text) << "split at " << cut;
      ASSERT_EQ(shown(split), shown(whole)) << "split at " << cut;
      ASSERT_EQ(split.end_seen, whole.end_seen) << "split at " << cut;
      ASSERT_EQ(split.stop_reason, whole.stop_reason) << "split at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
    const Outcome bytewise = run(bytes);
    EXPECT_EQ(bytewise.text, whole.text);
    EXPECT_EQ(shown(bytewise), shown(whole));
    EXPECT_EQ(bytewise.end_seen, whole.end_seen);
  }
}

TEST(EventReader, ABodyCutAtEveryLengthInventsNothing) {
  for (const Sample& s : samples()) {
    SCOPED_TRACE(s.name);
    const std::string_view body = s.body;
    const Outcome whole = run({body});
    for (std::size_t length = 0; length < body.size(); ++length) {
      const Outcome cut = run({body.substr(0, length)});
      // The start of the answer, never complete (message_stop is the last event and is
      // dispatched only by the blank line after it).
      ASSERT_TRUE(whole.text.starts_with(cut.text)) << "cut at " << length;
      ASSERT_NE(cut.last.kind, K::more) << "cut at " << length;
      ASSERT_FALSE(cut.end_seen) << "cut at " << length;
      // A failure is the whole body's, or a character cut in two.
      if (cut.last.kind == K::failed && shown(cut) != shown(whole)) {
        ASSERT_EQ(cut.last.error.kind, anthropic::Error::Kind::stream) << "cut at " << length;
        ASSERT_TRUE(shown(cut).starts_with("Anthropic error: invalid UTF-8")) << shown(cut);
      }
      if (cut.stop_reason) {
        ASSERT_EQ(cut.stop_reason, whole.stop_reason) << "cut at " << length;
      }
      ASSERT_TRUE(cut.notes.empty()) << cut.notes.front();
    }
  }
}

TEST(EventReader, TheEndOfAnAnswer) {
  const std::string start = event("message_start", R"({"type":"message_start","message":{}})");
  const std::string reason =
      event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"}})");
  struct Row {
    const char* what;
    std::string body, text;
    bool end_seen;
    std::optional<std::string> stop_reason;
  };
  const std::vector<Row> rows = {
      {"message_stop", start + text_delta("Hi") + reason + kStop, "Hi", true, "max_tokens"},
      {"nothing after message_stop is read",
       text_delta("a") + kStop + text_delta("b") + "data: \xff\n\n" + event("error", "{}"), "a",
       true, std::nullopt},
      {"no message_stop: cut short", start + text_delta("Hi") + reason, "Hi", false, "max_tokens"},
      {"an empty body", "", "", false, std::nullopt},
      {"only comments and blank lines", ": keep-alive\n\n\n", "", false, std::nullopt},
      {"message_stop without data is no event", "event: message_stop\n\n", "", false, std::nullopt},
      {"message_stop with empty data", "event: message_stop\ndata:\n\n", "", true, std::nullopt},
      {"message_stop with any data", "event: message_stop\ndata: x\n\n", "", true, std::nullopt},
      {"the last stop reason given counts",
       reason +
           event("message_delta", R"({"delta":{"stop_reason":"end_turn","stop_sequence":null}})") +
           event("message_delta", R"({"delta":{"stop_reason":null}})") + kStop,
       "", true, "end_turn"},
      {"CRLF line ends",
       "event: content_block_delta\r\ndata: {\"delta\":{\"type\":\"text_delta\",\"text\":\"a\"}}"
       "\r\n\r\nevent: message_stop\r\ndata: {}\r\n\r\n",
       "a", true, std::nullopt},
      {"a data line split in two",
       "event: content_block_delta\ndata: {\"delta\":\ndata: "
       "{\"type\":\"text_delta\",\"text\":\"a\"}}\n\n" +
           kStop,
       "a", true, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome o = run({row.body});
    EXPECT_EQ(o.text, row.text);
    EXPECT_EQ(o.last.kind, K::end);
    EXPECT_EQ(o.end_seen, row.end_seen);
    EXPECT_EQ(o.stop_reason, row.stop_reason);
    EXPECT_TRUE(o.notes.empty()) << o.notes.front();
  }
}

TEST(EventReader, EventsThatAddNothing) {
  // Read by their "event" field alone: none of these is looked into, so their data may be
  // anything; deltas of other types are read and add nothing.
  const auto delta = [](std::string_view inner) {
    return event("content_block_delta",
                 R"({"type":"content_block_delta","index":1,"delta":)" + std::string(inner) + "}");
  };
  const std::string body =
      text_delta("a") + event("ping", R"({"type": "ping"})") + event("ping", "not json") +
      event("message_start", "{") + event("content_block_start", "[1,") +
      event("content_block_stop", "}") + event("future_event", "\x01") +
      "data: {\"delta\":{\"type\":\"text_delta\",\"text\":\"no event field\"}}\n\n" +
      delta(R"({"type":"thinking_delta","thinking":"hmm"})") +
      delta(R"({"type":"signature_delta","signature":"EqkB"})") +
      delta(R"({"type":"input_json_delta","partial_json":"{\"city\": \"Par"})") +
      delta(R"({"text":{"nested":true},"type":"citations_delta"})") + text_delta("b") + kStop;
  const Outcome o = run({body});
  EXPECT_EQ(o.text, "ab");
  EXPECT_TRUE(o.end_seen);
  EXPECT_TRUE(o.notes.empty()) << o.notes.front();
}

TEST(EventReader, TheServersErrorEvent) {
  struct Row {
    const char* what;
    std::string body, text, shown;
  };
  const std::vector<Row> rows = {
      {"after text, which stays",
       text_delta("Hel") +
           event("error", R"({"type":"error","error":{"type":"api_error","message":"Internal"}})") +
           text_delta("lo") + kStop,
       "Hel", "Anthropic error: api_error: Internal"},
      {"a message only", event("error", R"({"error":{"message":"busy"}})"), "",
       "Anthropic error: busy"},
      {"data that is not an error object: shown", event("error", "upstream went away"), "",
       "Anthropic error: upstream went away"},
      {"an empty error object: its data", event("error", R"({"error":{}})"), "",
       R"(Anthropic error: {"error":{}})"},
      {"empty data", "event: error\ndata:\n\n", "",
       "Anthropic error: the server reported an error without a message"},
      {"controls escaped",
       event("error", R"({"error":{"type":"x","message":"\u001b]0;PWNED\u0007"}})"), "",
       "Anthropic error: x: \\u{1b}]0;PWNED\\u{7}"},
      {"a stream that is not UTF-8", text_delta("a") + "data: \xff\n\n" + text_delta("b"), "a",
       "Anthropic error: invalid UTF-8 in the event stream at byte offset " +
           std::to_string(text_delta("a").size() + 6)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome o = run({row.body});
    EXPECT_EQ(o.text, row.text);
    EXPECT_EQ(shown(o), row.shown);
    EXPECT_EQ(o.last.kind, row.shown.empty() ? K::end : K::failed);
    EXPECT_FALSE(o.end_seen);
  }
}

TEST(EventReader, AnEventThatCannotBeReadIsSkippedWithANote) {
  const auto delta = [](std::string_view data) { return event("content_block_delta", data); };
  struct Row {
    const char* what;
    std::string event, note;
  };
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::vector<Row> rows = {
      {"not JSON", delta("{oops"), "(content_block_delta, not valid JSON ("},
      {"no delta", delta(R"({"type":"content_block_delta"})"),
       "(content_block_delta, the member \"delta\" is missing): "},
      {"a text that is not a string", delta(R"({"delta":{"type":"text_delta","text":7}})"),
       "(content_block_delta, delta.text is not a string): "},
      {"a text delta without text", delta(R"({"delta":{"type":"text_delta"}})"),
       "(content_block_delta, the member \"text\" is missing in delta): "},
      {"a delta without a type", delta(R"({"delta":{"text":"x"}})"),
       "(content_block_delta, the member \"type\" is missing in delta): "},
      {"the text given twice", delta(R"({"delta":{"type":"text_delta","text":"x","text":"y"}})"),
       "(content_block_delta, the member \"text\" is given twice in delta): "},
      {"the delta given twice, around its read",
       delta(R"({"delta":{"type":"text_delta","text":"x","x":0},"delta":{"type":"ping"}})"),
       "(content_block_delta, the member \"delta\" is given twice): "},
      {"text after the value", delta(R"({"delta":{"type":"text_delta","text":"x"}} {})"),
       "(content_block_delta, text after the JSON value): "},
      {"tru in a skipped member",
       delta(R"({"index":tru,"delta":{"type":"text_delta","text":"x"}})"),
       "(content_block_delta, not valid JSON"},
      {"bad JSON in a skipped delta",
       delta(R"({"delta":{"type":"input_json_delta","partial_json":[,]}})"),
       "(content_block_delta, not valid JSON"},
      {"deep nesting in a skipped member",
       delta(R"({"delta":{"type":"text_delta","text":"x"},"x":)" + deep + "}"),
       "(content_block_delta, nested deeper than 1024 levels): "},
      {"a stop reason that is not a string",
       event("message_delta", R"({"delta":{"stop_reason":1}})"),
       "(message_delta, delta.stop_reason is not a string or null): "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome o = run({text_delta("a") + row.event + text_delta("b") + kStop});
    EXPECT_EQ(o.text, "ab");
    EXPECT_TRUE(o.end_seen);
    // What came before the note is handed out before it, the rest after it.
    EXPECT_EQ(o.writes, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(o.notes.size(), 1u);
    EXPECT_TRUE(o.notes[0].starts_with("Anthropic warning: skipped event 2 ")) << o.notes[0];
    EXPECT_NE(o.notes[0].find(row.note), std::string::npos) << o.notes[0];
    EXPECT_LE(o.notes[0].size(), 4400u);
  }
}

TEST(EventReader, ANoteShowsTheEventAsItCame) {
  // The reader unescapes strings where they lie: the note must not show its leftovers.
  const std::string data =
      R"({"delta":{"type":"text_delta","text":"caf\u00e9 \"x\" \\ \ud83d\ude00"},"x":tru})";
  const Outcome o = run({event("content_block_delta", data) + kStop});
  ASSERT_EQ(o.notes.size(), 1u);
  EXPECT_TRUE(o.notes[0].ends_with("): " + data)) << o.notes[0];
  EXPECT_EQ(o.text, "");
}

TEST(EventReader, AnEventLongerThanTheBoundEndsTheStream) {
  // The bound is the event-stream parser's; the text before the long event stays.
  const std::string long_data(net::sse::max_line + 1, 'x');
  const Outcome o = run({text_delta("a") + "event: content_block_delta\ndata: ", long_data,
                         "\n\n" + text_delta("b") + kStop});
  EXPECT_EQ(o.text, "a");
  ASSERT_EQ(o.last.kind, K::failed);
  EXPECT_EQ(o.last.error.kind, anthropic::Error::Kind::stream);
  EXPECT_EQ(shown(o), "Anthropic error: event-stream line longer than 16 MiB");
}

TEST(EventReader, TheTextOfOnePieceComesOutTogether) {
  std::string body;
  for (int i = 0; i < 5; ++i) body += text_delta(std::to_string(i));
  const Outcome o = run({body, event("ping", "{}") + text_delta("5"), kStop});
  EXPECT_EQ(o.writes, (std::vector<std::string>{"01234", "5"}));
  EXPECT_TRUE(o.end_seen);
}

TEST(EventReader, SecretsAreKeptOutOfNotesAndErrorsButNotOutOfTheAnswer) {
  const std::string key = "sk-ant-Zq81wLmTnB";
  const Outcome answer = run({text_delta("echo " + key) + kStop}, true, {key});
  EXPECT_EQ(answer.text, "echo " + key);  // the answer's bytes are the answer's

  const Outcome noted = run({event("content_block_delta", "{" + key) + kStop}, true, {key});
  ASSERT_EQ(noted.notes.size(), 1u);
  EXPECT_TRUE(noted.notes[0].ends_with("): {<redacted>")) << noted.notes[0];

  for (const std::string& data :
       {R"({"error":{"type":"authentication_error","message":"bad )" + key + R"("}})",
        "bad " + key}) {
    const Outcome failed = run({event("error", data)}, true, {key});
    EXPECT_EQ(shown(failed).find(key), std::string::npos) << shown(failed);
    EXPECT_NE(shown(failed).find("bad <redacted>"), std::string::npos) << shown(failed);
  }
}

}  // namespace
