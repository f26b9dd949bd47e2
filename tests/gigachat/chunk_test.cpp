// The stream chunk's fast reader against the general one: for every text of the table the fast
// reader either declines or gives exactly the general reader's value, and from_json gives what
// the general reader gives (value or error text). Each row also says whether the fast reader is
// meant to take it, so that the usual chunks do go the fast way.

#include "chunk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gigachat/api.hpp"

namespace {

using namespace gigachat;

// Compares every field a stream chunk carries, choice by choice, and appends the row's name to
// each failure so the failing table row can be found.
void expect_same(const ChatCompletionStreamResponse& a, const ChatCompletionStreamResponse& b,
                 const std::string& name) {
  EXPECT_EQ(a.created, b.created) << name;
  EXPECT_EQ(a.model, b.model) << name;
  EXPECT_EQ(a.object, b.object) << name;
  // The sizes must match before the loop indexes b.choices with a's indices. ASSERT returns from
  // this helper on a mismatch, so no out-of-range access follows.
  ASSERT_EQ(a.choices.size(), b.choices.size()) << name;
  for (std::size_t i = 0; i < a.choices.size(); ++i) {
    EXPECT_EQ(a.choices[i].delta.role, b.choices[i].delta.role) << name << " choice " << i;
    EXPECT_EQ(a.choices[i].delta.content, b.choices[i].delta.content) << name << " choice " << i;
    EXPECT_EQ(a.choices[i].index, b.choices[i].index) << name << " choice " << i;
    EXPECT_EQ(a.choices[i].finish_reason, b.choices[i].finish_reason) << name << " choice " << i;
  }
}

// The row's claim about read_chunk_fast: takes means it returned true, declines means it returned
// false.
enum class Fast { takes, declines };
// The row's claim about read_chunk_general: accepts means it returned a value, refuses means it
// returned an error.
enum class General { accepts, refuses };

// One table row: a label for failure messages, the exact bytes fed to all three readers, and what
// the fast and general readers are each expected to do with them.
struct Case {
  std::string name;
  std::string json;
  Fast fast;
  General general;
};

// Checks one text; returns the fast reader's value when it took it.
void check(const Case& c) {
  // Every failure below, including those raised inside expect_same, is tagged with the row's name.
  SCOPED_TRACE(c.name);
  ChatCompletionStreamResponse fast;
  // The output starts with a stale model and three placeholder choices. A take therefore passes
  // expect_same only if read_chunk_fast replaces both rather than leaving or appending to what was
  // there.
  fast.model = "left over";
  fast.choices.resize(3);
  const bool took = read_chunk_fast(c.json, fast);
  const auto general = read_chunk_general(c.json);
  // Checks the row's routing claim, so the usual chunks keep going the fast way and do not
  // silently fall back to the general reader.
  EXPECT_EQ(took, c.fast == Fast::takes);
  // On a mismatch the general reader's error message is printed to show why it refused.
  EXPECT_EQ(general.has_value(), c.general == General::accepts)
      << (general ? std::string() : general.error().message);
  // Only a take is compared field by field. A decline carries no value to compare, so any output
  // the fast reader left behind is ignored.
  if (took) {
    // The dereference of general just below needs a value, hence ASSERT rather than EXPECT.
    ASSERT_TRUE(general) << "the fast reader took what the general one refuses: "
                         << general.error().message;
    expect_same(fast, *general, c.name);
  }
  // from_json is the public entry point and must match the general reader on every row, whichever
  // path it uses inside: the same value, or the same error text exactly.
  const auto combined = from_json<ChatCompletionStreamResponse>(c.json);
  // ASSERT makes sure the branch below reads a value or an error that actually exists in both
  // results.
  ASSERT_EQ(combined.has_value(), general.has_value());
  if (general)
    expect_same(*combined, *general, c.name);
  else
    EXPECT_EQ(combined.error().message, general.error().message);
}

// Builds a chunk with its members in the order choices, created, model, object and no white space.
// created and model are spliced in raw, so rows can put invalid numbers or null there; for example
// chunk("[]") gives
// {"choices":[],"created":1,"model":"GigaChat:latest","object":"chat.completion"}.
std::string chunk(const std::string& choices, const std::string& created = "1",
                  const std::string& model = R"("GigaChat:latest")") {
  return R"({"choices":)" + choices + R"(,"created":)" + created + R"(,"model":)" + model +
         R"(,"object":"chat.completion"})";
}

// Wraps one delta into a one-element choices array. rest follows the delta raw, so passing ""
// drops index and a longer string adds finish_reason; for example one("{}") gives
// [{"delta":{},"index":0}].
std::string one(const std::string& delta, const std::string& rest = R"(,"index":0)") {
  return R"([{"delta":)" + delta + rest + "}]";
}

// json_string is spliced in raw as the content value, so it carries its own quotes. This lets rows
// pass null or 5 to test content that is not a string.
std::string content(const std::string& json_string) {
  return chunk(one(R"({"content":)" + json_string + "}"));
}

// usual ends in '}' with no trailing white space. Rows rely on this when they drop the last byte
// with substr and append more members.
const std::string usual = chunk(one(R"({"content":"a\nb ","role":"assistant"})"));

TEST(StreamChunkFastReader, AgreesWithTheGeneralReader) {
  using F = Fast;
  using G = General;
  // The rows fall in three groups: shapes the fast reader must take, valid texts it must leave to
  // the general reader, and invalid texts both must reject. A row in the second group is what
  // keeps the fast reader from being too broad, while the third group covers UTF-8 validity,
  // escapes, number syntax, duplicates and missing members.
  const std::vector<Case> cases = {
      // The usual shapes.
      {"usual chunk", usual, F::takes, G::accepts},
      {"usual chunk without a role", chunk(one(R"({"content":"x"})")), F::takes, G::accepts},
      {"usual chunk with an escaped text", content(R"("\"hi\" \u00e9\n")"), F::takes, G::accepts},
      {"usual layout with another role", chunk(one(R"({"content":"x","role":"user"})")), F::takes,
       G::accepts},
      {"usual layout with white space after it", usual + "\n", F::takes, G::accepts},
      {"usual layout with a member after it",
       usual.substr(0, usual.size() - 1) + R"(,"usage":{"total_tokens":3}})", F::declines,
       G::accepts},
      {"usual layout with a member given twice",
       usual.substr(0, usual.size() - 1) + R"(,"model":"m"})", F::declines, G::refuses},
      {"members in any order, white space everywhere",
       " \t{ \"object\" :\"o\" ,\r\n\"model\":\"m\", \"created\" : -42 ,\"choices\" : [ ] }\n ",
       F::takes, G::accepts},
      {"last chunk of a choice",
       chunk(one(R"({"content":""})", R"(,"finish_reason":"stop","index":3)")), F::takes,
       G::accepts},
      {"finish_reason null", chunk(one(R"({"content":"x"})", R"(,"index":0,"finish_reason":null)")),
       F::takes, G::accepts},
      {"role null, user, system",
       chunk(R"([{"delta":{"role":null,"content":"a"},"index":0},)"
             R"({"delta":{"role":"user","content":"b"},"index":1},)"
             R"({"index":2,"delta":{"content":"c","role":"system"}}])"),
       F::takes, G::accepts},
      {"simple escapes", content(R"("q\" s\\ /\/ \b\f\n\r\t")"), F::takes, G::accepts},
      {"\\u escapes and a surrogate pair",
       content(R"("\u00e9 \u20AC \ud83d\ude42 \u0041\u0000z \uFFFF")"), F::takes, G::accepts},
      {"raw multi-byte UTF-8", content("\"кот — \xf0\x9f\x99\x82 \xe2\x82\xac\""), F::takes,
       G::accepts},
      {"long text with a quote and a non-ASCII byte past the first words",
       content(R"("abcdefghijklmnopqrstuvwxyz0123456789 \"quoted\" )"
               "\xc3\xa9"
               R"( and a bit more text after it")"),
       F::takes, G::accepts},
      {"numbers at the limits the fast reader takes",
       chunk(one(R"({"content":"x"})", R"(,"index":4294967295)"), "999999999999999999"), F::takes,
       G::accepts},
      {"negative created of 18 digits", chunk("[]", "-999999999999999999"), F::takes, G::accepts},
      {"zero", chunk(one(R"({"content":"x"})", R"(,"index":0)"), "0"), F::takes, G::accepts},
      // Valid, but for the general reader.
      {"created of 19 digits", chunk("[]", "9223372036854775807"), F::declines, G::accepts},
      {"created -0", chunk("[]", "-0"), F::declines, G::accepts},
      {"unknown member", R"({"choices":[],"created":1,"model":"m","object":"o","usage":{}})",
       F::declines, G::accepts},
      {"unknown member of a delta", chunk(one(R"({"content":"x","functions_state_id":null})")),
       F::declines, G::accepts},
      {"role as an object", chunk(one(R"({"content":"x","role":{"user":null}})")), F::declines,
       G::accepts},
      {"key with an escape", R"({"ch\u006fices":[],"created":1,"model":"m","object":"o"})",
       F::declines, G::accepts},
      {"role with an escape", chunk(one(R"({"content":"x","role":"\u0075ser"})")), F::declines,
       G::accepts},
      {"array form", R"([[[{"content":"x"},0,null]],1,"m","o"])", F::declines, G::accepts},
      {"array form of a choice", chunk(R"([[{"content":"x"},0,"stop"]])"), F::declines, G::accepts},
      // Refused by the general reader; the fast one must decline them all.
      {"empty", "", F::declines, G::refuses},
      {"white space only", " \n", F::declines, G::refuses},
      {"byte-order mark", "\xef\xbb\xbf" + usual, F::declines, G::refuses},
      {"trailing characters", usual + " x", F::declines, G::refuses},
      {"second value", usual + "{}", F::declines, G::refuses},
      {"trailing comma", R"({"choices":[],"created":1,"model":"m","object":"o",})", F::declines,
       G::refuses},
      {"trailing comma in choices", chunk(R"([{"delta":{"content":"x"},"index":0},])"), F::declines,
       G::refuses},
      {"missing member", R"({"choices":[],"created":1,"model":"m"})", F::declines, G::refuses},
      {"missing content", chunk(one(R"({"role":"assistant"})")), F::declines, G::refuses},
      {"missing index", chunk(one(R"({"content":"x"})", "")), F::declines, G::refuses},
      {"duplicate member", R"({"model":"a","choices":[],"created":1,"model":"b","object":"o"})",
       F::declines, G::refuses},
      {"duplicate content", chunk(one(R"({"content":"x","content":"y"})")), F::declines,
       G::refuses},
      {"duplicate finish_reason",
       chunk(one(R"({"content":"x"})", R"(,"index":0,"finish_reason":null,"finish_reason":null)")),
       F::declines, G::refuses},
      {"index past u32", chunk(one(R"({"content":"x"})", R"(,"index":4294967296)")), F::declines,
       G::refuses},
      {"negative index", chunk(one(R"({"content":"x"})", R"(,"index":-1)")), F::declines,
       G::refuses},
      {"leading zero", chunk("[]", "01"), F::declines, G::refuses},
      {"fraction", chunk("[]", "1.0"), F::declines, G::refuses},
      {"exponent", chunk("[]", "1e3"), F::declines, G::refuses},
      {"plus sign", chunk("[]", "+1"), F::declines, G::refuses},
      {"lone minus", chunk("[]", "-"), F::declines, G::refuses},
      {"number glued to a word", chunk("[]", "1x"), F::declines, G::refuses},
      {"string for a number", chunk("[]", R"("1")"), F::declines, G::refuses},
      {"content null", content("null"), F::declines, G::refuses},
      {"content a number", content("5"), F::declines, G::refuses},
      {"finish_reason cut to nul",
       chunk(one(R"({"content":"x"})", R"(,"index":0,"finish_reason":nul)")), F::declines,
       G::refuses},
      {"unknown role", chunk(one(R"({"content":"x","role":"function"})")), F::declines, G::refuses},
      {"role in capitals", chunk(one(R"({"content":"x","role":"User"})")), F::declines, G::refuses},
      {"model null", chunk("[]", "1", "null"), F::declines, G::refuses},
      {"invalid byte", content("\"a\xff\""), F::declines, G::refuses},
      {"overlong form", content("\"\xc0\xaf\""), F::declines, G::refuses},
      {"encoded surrogate", content("\"\xed\xa0\x80\""), F::declines, G::refuses},
      {"past U+10FFFF", content("\"\xf4\x90\x80\x80\""), F::declines, G::refuses},
      {"cut sequence", content("\"\xe2\x82\""), F::declines, G::refuses},
      {"stray continuation byte", content("\"\x80\""), F::declines, G::refuses},
      {"invalid byte outside strings", "\xc3\xa9" + usual, F::declines, G::refuses},
      {"raw control byte", content("\"a\x01z\""), F::declines, G::refuses},
      {"raw line break", content("\"a\nz\""), F::declines, G::refuses},
      {"raw tab", content("\"a\tz\""), F::declines, G::refuses},
      {"unknown escape", content(R"("\x41")"), F::declines, G::refuses},
      {"short \\u", content(R"("\u12")"), F::declines, G::refuses},
      {"\\u with a non-hex digit", content(R"("\u12g4")"), F::declines, G::refuses},
      {"lone high surrogate", content(R"("\ud83d")"), F::declines, G::refuses},
      {"high surrogate then a letter", content(R"("\ud83dx")"), F::declines, G::refuses},
      {"high surrogate then another escape", content(R"("\ud83d\u0041")"), F::declines, G::refuses},
      {"lone low surrogate", content(R"("\ude42")"), F::declines, G::refuses},
      {"unclosed string", R"({"choices":[],"created":1,"model":"m","object":"o)", F::declines,
       G::refuses},
      {"not an object", R"("chat")", F::declines, G::refuses},
  };
  // check stops only its own row on an ASSERT failure, so every later row still runs and reports.
  for (const Case& c : cases) check(c);
}

// Cutting a valid chunk at every byte checks that no prefix slips through the fast reader as a
// complete chunk.
TEST(StreamChunkFastReader, DeclinesEveryCutOfAChunk) {
  const std::string text = chunk(one(R"({"content":"\"hi\" \u00e9)"
                                     "\xf0\x9f\x99\x82"
                                     R"(","role":"assistant"})",
                                     R"(,"index":0,"finish_reason":null)"));
  for (const std::string& whole : {text, usual}) {
    // Every proper prefix, from the empty string up to all but the last byte, must be refused and
    // declined. For example, usual without its final '}' is an unclosed object.
    for (std::size_t n = 0; n < whole.size(); ++n)
      check({"first " + std::to_string(n) + " bytes", whole.substr(0, n), Fast::declines,
             General::refuses});
    // The whole text must still be taken, which shows that the refusals above come from the cut
    // alone.
    check({"whole", whole, Fast::takes, General::accepts});
  }
}

}  // namespace

namespace {

// read_chunk_in_place works on a mutable buffer and must give exactly what read_chunk_general
// gives on an untouched copy of the same text, whether a value or an error.
TEST(StreamChunkInPlace, ALongTextTakesTheEventsBufferAndReadsAsACopyWould) {
  const std::string long_text(100000, 'a');
  const std::string escaped = R"(\"q\" \u00e9\n)" + long_text + R"(\ud83d\ude42 \\)";
  struct Row {
    std::string name, json;
    // True only when a row expects the buffer to be left empty after the read.
    bool taken;  // whether a text took the buffer
  };
  // The rows expecting no take include a short content, which is copied rather than taking the
  // buffer, and failures that appear only after a long text has already been read.
  const std::vector<Row> rows = {
      {"a long text", content("\"" + long_text + "\""), true},
      {"a long text with escapes", content("\"" + escaped + "\""), true},
      {"in the second choice",
       chunk(R"([{"delta":{"content":"x"},"index":0},{"delta":{"content":")" + escaped +
             R"("},"index":1}])"),
       true},
      {"two long texts: the first is taken, the second copied",
       chunk(R"([{"delta":{"content":")" + escaped + R"("},"index":0},{"delta":{"content":")" +
             long_text + R"("},"index":1}])"),
       true},
      {"members before and after it",
       R"({"x":[1,2],"choices":)" + one(R"({"content":")" + escaped + "\"}") +
           R"(,"created":1,"model":"m","object":"o","usage":{"total_tokens":3}})",
       true},
      // Failures after the text: the line and column of a copy's reading, the rewritten
      // string counted as it came.
      {"a mistyped member after it",
       chunk(one(R"({"content":")" + escaped + R"("})", R"(,"index":"zero")")), false},
      {"not JSON after it, on a later line",
       chunk(one(R"({"content":")" + escaped + R"("})", ",\n\n  \"index\":tru")), false},
      {"a member given twice after it",
       chunk(one(R"({"content":")" + escaped + R"("})", R"(,"index":0,"index":1)")), false},
      {"a missing member after it",
       R"({"choices":)" + one(R"({"content":")" + escaped + "\"}") + R"(,"created":1,"model":"m"})",
       false},
      {"a short text is copied", content(R"("short \n text")"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto copy = read_chunk_general(row.json);
    // A fresh copy is made for each row, since the read may empty it; row.json stays intact for
    // the reference reading.
    std::string buffer = row.json;
    const auto in_place = read_chunk_in_place(buffer);
    // On a mismatch this prints whichever side has an error: in_place's when the copy succeeded,
    // the copy's when it failed.
    ASSERT_EQ(in_place.has_value(), copy.has_value())
        << (copy ? in_place.error().message : copy.error().message);
    if (copy) {
      expect_same(*in_place, *copy, row.name);
    } else {
      // The error text must match exactly, position included, even though the buffer may have been
      // rewritten in place.
      EXPECT_EQ(in_place.error().message, copy.error().message);
    }
    // Only rows marked taken check the buffer; the other rows make no claim about what is left in
    // it.
    if (row.taken) {
      EXPECT_TRUE(buffer.empty());
    }
  }
}

}  // namespace
