/*
 * Tests a JSON cursor that reads values from a mutable character buffer. The whole() helper skips
 * one value and then requires the end of the text, turning each outcome into an Error kind. The
 * tests cover the forms that are taken and the forms that are refused, each with its kind, and the
 * nesting bound max_depth. They also cover cutting a value at every length, unescaping strings in
 * place or by copy, typed reads that consume nothing on a mismatch, failures that stick and report
 * a byte offset, and conversion of integer tokens within range.
 */
#include "text/json_cursor.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using text::json::Cursor;
using text::json::Error;
using text::json::max_depth;

/// What reading `json` as one whole value (skipped, every byte checked) gives.
Error whole(std::string json) {
  // json is taken by value, so a cursor that rewrites strings in place changes only this copy and
  // never the caller's text.
  Cursor c(json.data(), json.size());
  // If skip fails, error() already holds its reason. The case "[1] \xff" expects utf8 rather than
  // syntax, so skip itself must refuse a bad byte after the value. "01" reads the value 0 and
  // finds "1" still left, so it is syntax.
  if (c.skip() && !c.at_end()) return Error::syntax;  // a value, then more
  return c.error();
}

// Builds depth openers, the inside text, then depth closers: nested(2, '[', ']', "{}") gives
// "[[{}]]".
std::string nested(std::size_t depth, char open, char close, std::string_view inside = "") {
  return std::string(depth, open) + std::string(inside) + std::string(depth, close);
}

// Each text must read as exactly one value. Numbers beyond a double's range and a repeated name
// still pass, because the cursor checks only syntax.
TEST(JsonCursor, TakesEveryFormOfJson) {
  for (std::string_view json : {
           R"(0)",
           R"(-0)",
           R"(12)",
           R"(-1.5e+3)",
           R"(2E-2)",
           R"(0.25)",
           R"(1e9)",
           R"([1e999, -1e999, 1e-999, 123456789012345678901234567890])",  // past a double's range
           R"("")",
           R"("plain")",
           R"("\"\\\/\b\f\n\r\t\u0041\u00e9\ud83d\ude00")",
           "\"caf\xc3\xa9\"",
           R"(true)",
           R"(false)",
           R"(null)",
           R"([])",
           R"({})",
           R"([1, "a", [true, null], {"k": {}}])",
           " \t\r\n{ \"a\" : [ 1 , 2 ] } \n",
           R"({"a": 1, "a": 2})",  // a name given twice is for the record reader to refuse
       })
    EXPECT_EQ(whole(std::string(json)), Error::none) << json;
}

// The kind tells where reading stopped. "-" runs out of input, so it is eof. "1." has no digit
// after the point, so it is number. "[-Infinity]" fails inside the number, while "Infinity" alone
// is no value at all.
TEST(JsonCursor, RefusesWhatIsNotJson) {
  struct Case {
    std::string json;
    Error error;
  } cases[] = {
      {"", Error::empty},
      {" \n", Error::empty},
      {"NaN", Error::value},
      {"Infinity", Error::value},
      {"[-Infinity]", Error::number},
      {"+1", Error::value},
      {".5", Error::value},
      {"1.", Error::number},
      {"1e", Error::number},
      {"-", Error::eof},
      {"01", Error::syntax},  // 0, then a second value
      {"tru", Error::literal},
      {"nul", Error::literal},
      {"True", Error::value},
      {R"({"a" "b"})", Error::syntax},
      {R"({"a":})", Error::value},
      {R"({a: 1})", Error::syntax},
      {R"({"a": 1,})", Error::syntax},
      {R"({,})", Error::syntax},
      {"[,,,]", Error::value},
      {"[1,]", Error::value},
      {"[1 2]", Error::syntax},
      {"[1}", Error::syntax},
      {R"({"a": 1])", Error::syntax},
      {"[", Error::eof},
      {R"({"a": [1, 2)", Error::eof},
      {R"("open)", Error::eof},
      {R"("a\)", Error::eof},
      {R"("\x")", Error::string},
      {R"(["\u12"])", Error::string},
      {R"("\u12)", Error::eof},
      {R"("\ud800")", Error::string},
      {R"("\ud800\u0041")", Error::string},
      {R"("\udc00")", Error::string},
      {"\"tab\there\"", Error::string},
      {std::string("\"nul\0\"", 6), Error::string},
      {"\"\xff\"", Error::utf8},
      {"\"\xc0\xaf\"", Error::utf8},      // overlong
      {"\"\xed\xa0\x80\"", Error::utf8},  // a surrogate
      {"[1] \xff", Error::utf8},          // anywhere in the text
      {"{} {}", Error::syntax},
  };
  for (const auto& c : cases) EXPECT_EQ(whole(c.json), c.error) << c.json;
}

TEST(JsonCursor, NestingIsBoundedAndTheBoundIsNamed) {
  EXPECT_EQ(whole(nested(max_depth, '[', ']')), Error::none);
  // max_depth - 1 arrays plus the object inside make exactly max_depth levels, so objects count
  // toward the bound as arrays do.
  EXPECT_EQ(whole(nested(max_depth - 1, '[', ']', "{\"a\":1}")), Error::none);
  EXPECT_EQ(whole(nested(max_depth + 1, '[', ']')), Error::depth);
  // The empty object here is level max_depth + 1.
  EXPECT_EQ(whole(nested(max_depth, '[', ']', "{}")), Error::depth);
  std::string objects;
  // The loop runs max_depth + 1 times, so the objects go one level past the bound.
  for (std::size_t i = 0; i <= max_depth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(max_depth + 1, '}');
  EXPECT_EQ(whole(objects), Error::depth);
  // Far deeper than any stack would take, and cut short: refused at the bound, nothing read on.
  EXPECT_EQ(whole(std::string(1'000'000, '[')), Error::depth);
  // The message must state the same bound as max_depth, which is 1024.
  EXPECT_EQ(text::json::describe(Error::depth), "nested deeper than 1024 levels");

  std::string json = nested(max_depth + 1, '[', ']');
  Cursor c(json.data(), json.size());
  EXPECT_FALSE(c.skip());
  // Brackets at byte offsets 0 to max_depth - 1 are taken. The one at offset max_depth, which is
  // 1024, would open level 1025, and the failure is reported there.
  EXPECT_EQ(c.offset(), max_depth);  // at the bracket that opens one level too many
}

TEST(JsonCursor, AValueCutAtEveryLengthIsRefused) {
  const std::string json =
      R"({"a": [1, -2.5e3, "x\n\u00e9\ud83d\ude00", true, false, null], "b": {"c": {}}})";
  ASSERT_EQ(whole(json), Error::none);
  // Every proper prefix must fail, including n = 0, which is the empty text. The loop stops one
  // byte short of the whole text.
  for (std::size_t n = 0; n < json.size(); ++n) {
    const Error e = whole(json.substr(0, n));
    EXPECT_NE(e, Error::none) << n;
  }
}

// string_to writes the unescaped text into the caller's string, replacing "stale" and leaving the
// buffer alone. string() unescapes inside the buffer and returns a view into it.
TEST(JsonCursor, StringsAreUnescapedInPlaceOrIntoTheCallersString) {
  struct Case {
    std::string json;
    std::string text;
  } cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0000\u001f\u00e9\u20ac\ud83d\ude00")",
       std::string("\0\x1f", 2) + "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {R"("long run before an escape: 0123456789abcdef0123456789\n")",
       "long run before an escape: 0123456789abcdef0123456789\n"},
      {"\"caf\xc3\xa9 \\t \xe2\x82\xac\"", "caf\xc3\xa9 \t \xe2\x82\xac"},
  };
  for (const auto& c : cases) {
    // The array and its trailing 7 check that the cursor still stands at the right place after the
    // string.
    std::string json = "[" + c.json + ", 7]";
    const std::string before = json;

    Cursor copied(json.data(), json.size());
    std::string out = "stale";
    ASSERT_TRUE(copied.array() && copied.element() && copied.string_to(out)) << c.json;
    EXPECT_EQ(out, c.text) << c.json;
    EXPECT_EQ(json, before) << c.json;  // left as it was

    Cursor in_place(json.data(), json.size());
    std::string_view view;
    ASSERT_TRUE(in_place.array() && in_place.element() && in_place.string(view)) << c.json;
    EXPECT_EQ(view, c.text) << c.json;
    EXPECT_GE(view.data(), json.data());
    EXPECT_LE(view.data() + view.size(), json.data() + json.size());
    // The cursor reads on after the rewritten string.
    std::string_view token;
    // The 7 is still found after the shrunk string, so the rewrite stays inside the string's own
    // bytes and does not shift what follows.
    ASSERT_TRUE(in_place.element() && in_place.number(token)) << c.json;
    EXPECT_EQ(token, "7");
    EXPECT_FALSE(in_place.element());
    EXPECT_TRUE(in_place.at_end());
  }
}

TEST(JsonCursor, AskingForAnotherTypeConsumesNothing) {
  std::string json = R"([12, "s", null, {"k": false}])";
  Cursor c(json.data(), json.size());
  std::string_view s;
  bool b = true;
  ASSERT_TRUE(c.array() && c.element());
  // Each call returns false, so || runs all four. None of them may consume the 12 or mark the
  // cursor failed.
  EXPECT_FALSE(c.string(s) || c.null() || c.object() || c.boolean(b));
  EXPECT_FALSE(c.failed());
  ASSERT_TRUE(c.number(s));
  EXPECT_EQ(s, "12");
  ASSERT_TRUE(c.element() && c.string(s));
  EXPECT_EQ(s, "s");
  ASSERT_TRUE(c.element() && c.null());
  ASSERT_TRUE(c.element() && c.object() && c.member(s));
  EXPECT_EQ(s, "k");
  ASSERT_TRUE(c.boolean(b));
  EXPECT_FALSE(b);
  // member() and element() return false at the closing brace and bracket, which brings the depth
  // back to 0.
  EXPECT_FALSE(c.member(s));
  EXPECT_FALSE(c.element());
  EXPECT_TRUE(c.at_end());
  EXPECT_EQ(c.depth(), 0u);
}

// The offset is a byte index into the text. In the first case, 14 is the "n" of nope. In the
// fourth, 11 is the text's length.
TEST(JsonCursor, AFailureSticksAndSaysWhere) {
  struct Case {
    std::string json;
    std::size_t offset;
  } cases[] = {
      {R"({"a": 1, "b": nope})", 14},
      {R"({"a": [1, 2 x]})", 12},
      {"{\"a\":\n  \"bad \\q\" , 1}", 17},  // a bad string: after its closing quote
      {R"({"a": [1, 2)", 11},               // the end
      {"[\"\xff\"]", 2},
  };
  for (const auto& c : cases) {
    std::string json = c.json;
    Cursor cursor(json.data(), json.size());
    EXPECT_FALSE(cursor.skip()) << c.json;
    EXPECT_EQ(cursor.offset(), c.offset) << c.json;
    std::string_view s;
    // Once failed, every later read returns false.
    EXPECT_FALSE(cursor.skip() || cursor.string(s) || cursor.element()) << c.json;
  }
}

// to_u64 refuses any minus sign, even on "-0". to_i64 takes "-0" and the full int64 range. Both
// refuse a fraction or an exponent, even when the value is integral.
TEST(JsonCursor, IntegersWithinTheirRange) {
  struct Case {
    std::string_view token;
    bool u64, i64;
    std::uint64_t u;
    std::int64_t i;
  } cases[] = {
      {"0", true, true, 0, 0},
      {"-0", false, true, 0, 0},
      {"18446744073709551615", true, false, 18446744073709551615u, 0},
      {"18446744073709551616", false, false, 0, 0},
      {"9223372036854775807", true, true, 9223372036854775807u, 9223372036854775807},
      {"-9223372036854775808", false, true, 0, INT64_MIN},
      {"-9223372036854775809", false, false, 0, 0},
      {"1.0", false, false, 0, 0},
      {"1e2", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t u = 0;
    std::int64_t i = 0;
    EXPECT_EQ(text::json::to_u64(c.token, u), c.u64) << c.token;
    EXPECT_EQ(text::json::to_i64(c.token, i), c.i64) << c.token;
    // An output is compared only when its conversion succeeded.
    if (c.u64) {
      EXPECT_EQ(u, c.u) << c.token;
    }
    if (c.i64) {
      EXPECT_EQ(i, c.i) << c.token;
    }
  }
}

}  // namespace
