/*
 * Tests a reader that matches a JSON object's members against a Record<N> shape of names and
 * required flags. For each known member it calls back with the member's index and a cursor at its
 * value, and the callback returns false to refuse that value. Unknown or unread values are still
 * skipped and checked. The outcome is a Fault with a kind, the name of the member concerned and,
 * in array form, the element count. With array_form set, the elements of an array stand for the
 * members by position.
 */
#include "text/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using text::json::Cursor;
using text::json::Fault;
using Kind = Fault::Kind;

// A record of three members: "name" (a string, required), "count" (an integer, required),
// "note" (a string, optional).
struct Item {
  std::string name;
  std::int64_t count = 0;
  std::string note;
};

// Names and required flags are listed in the same order. The callback's index is a position in
// this list.
constexpr text::json::Record<3> item_shape{{"name", "count", "note"}, {true, true, false}};

struct Result {
  Fault fault;
  Item item;
  // fault.name may point into the local text, so it is copied before that text is destroyed on
  // return.
  std::string name;  // the fault's name, copied while the text holds it
};

// The JSON is copied into a mutable string, because cursor reads may rewrite strings in place.
Result read_item(std::string_view json, text::json::Record<3> shape = item_shape) {
  std::string text(json);
  Cursor cursor(text.data(), text.size());
  Result r;
  text::json::RecordReader reader;
  r.fault = reader.read(cursor, shape, [&](std::size_t i, Cursor& v) {
    std::string_view s;
    switch (i) {
      case 0:
        if (!v.string(s)) return false;
        r.item.name = s;
        return true;
      case 1:
        // A token that is not an integer, or that is outside the int64 range, refuses the member.
        return v.number(s) && text::json::to_i64(s, r.item.count);
      default:
        if (!v.string(s)) return false;
        r.item.note = s;
        return true;
    }
  });
  // The reader stops after the record, so bytes left over become a json fault carrying the
  // cursor's error.
  if (!r.fault && !cursor.at_end()) r.fault = Fault(Kind::json, cursor.error());
  r.name = r.fault.name;
  return r;
}

TEST(JsonRecord, ReadsMembersInAnyOrderAndSkipsUnknownOnes) {
  const auto r = read_item(R"({"count": 3, "extra": {"a": [1, 2]}, "name": "x", "note": "n"})");
  EXPECT_EQ(r.fault.kind, Kind::none);
  EXPECT_EQ(r.item.name, "x");
  EXPECT_EQ(r.item.count, 3);
  EXPECT_EQ(r.item.note, "n");
}

// A missing fault names the first required member that is absent, in shape order. A duplicate
// fault names the repeated member. A member fault carries an empty name here.
TEST(JsonRecord, FaultsNameTheirCause) {
  struct Case {
    std::string_view json;
    Kind kind;
    std::string_view name;
  } cases[] = {
      {R"({"name": "x"})", Kind::missing, "count"},
      {R"({"count": 1})", Kind::missing, "name"},  // the first in member order
      {R"({})", Kind::missing, "name"},
      {R"({"name": "x", "count": 1, "name": "y"})", Kind::duplicate, "name"},
      {R"({"name": "x", "count": 1, "note": "a", "note": "b"})", Kind::duplicate, "note"},
      {R"({"name": 5, "count": 1})", Kind::member, ""},  // the member reader refused
      {R"({"name": "x", "count": "1"})", Kind::member, ""},
      {R"([])", Kind::not_record, ""},  // arrays are not accepted
      {R"("text")", Kind::not_record, ""},
      {R"(42)", Kind::not_record, ""},
      // Unknown members are not counted: only the members read are refused when given twice.
      {R"({"name": "x", "count": 1, "u": 1, "u": 2})", Kind::none, ""},
  };
  for (const auto& c : cases) {
    const auto r = read_item(c.json);
    EXPECT_EQ(r.fault.kind, c.kind) << c.json;
    EXPECT_EQ(r.name, c.name) << c.json;
  }
}

// Each text has its fault inside a skipped value or in the record's punctuation, so the result is
// a json fault rather than a member fault.
TEST(JsonRecord, EveryByteIsCheckedInWhatIsSkippedOrLeftUnread) {
  // Each text is refused as JSON, never read as a record: the fault lies in an unknown member.
  const std::string_view cases[] = {
      R"({"name": "x", "count": 1, "u": NaN})",
      R"({"name": "x", "count": 1, "u": tru})",
      R"({"name": "x", "count": 1, "u": {"a" "b"}})",
      R"({"name": "x", "count": 1, "u": [,,,]})",
      R"({"name": "x", "count": 1, "u": [1, 2,]})",
      R"({"name": "x", "count": 1, "u": {"a": 1,}})",
      R"({"name": "x", "count": 1, "u": "bad \x escape"})",
      R"({"name": "x", "count": 1, "u": "\ud800"})",
      R"({"name": "x", "count": 1, "u": 01})",
      R"({"name": "x", "count": 1, "u": -})",
      R"({"name": "x", "count": 1, "u": 1.})",
      R"({"name": "x", "count": 1, "u": [1}})",
      R"({"name": "x", "count": 1, "u": {"a": 1]})",
      "{\"name\": \"x\", \"count\": 1, \"u\": \"raw\ttab\"}",
      "{\"name\": \"x\", \"count\": 1, \"u\": \"\xff\"}",
      R"({"name": "x", "count": 1, "u": [[[[)",
      R"({"name": "x", "count": 1, "u": 1)",
      R"({"name": "x", "count": 1,})",
      R"({"name": "x" "count": 1})",
  };
  for (std::string_view json : cases) {
    const auto r = read_item(json);
    EXPECT_EQ(r.fault.kind, Kind::json) << json;
  }
  // A value that the member's reader does not take is skipped and checked all the same.
  for (std::string_view json : {R"({"name": "x", "count": 1, "note": [1, nul]})",
                                R"({"name": "x", "count": 1, "note": {"a": [}})"}) {
    std::string text(json);
    Cursor cursor(text.data(), text.size());
    text::json::RecordReader reader;
    // The callback accepts without reading anything. The reader still skips the note's value and
    // finds its fault.
    const Fault f = reader.read(cursor, item_shape, [](std::size_t, Cursor&) { return true; });
    EXPECT_EQ(f.kind, Kind::json) << json;
  }
  // And one it reads in part: the rest is passed over to the end of the value.
  std::string text = R"({"note": [1, [2, 3], {"a": 4}], "name": "x", "count": 1})";
  Cursor cursor(text.data(), text.size());
  text::json::RecordReader reader;
  std::int64_t first = 0;
  // Only the first element of note is read. The reader passes over [2, 3] and the object, so the
  // cursor ends at the text's end and first is 1.
  const Fault f = reader.read(cursor, item_shape, [&](std::size_t i, Cursor& v) {
    std::string_view token;
    if (i == 2)
      return v.array() && v.element() && v.number(token) && text::json::to_i64(token, first);
    return v.skip();
  });
  EXPECT_EQ(f.kind, Kind::none);
  EXPECT_EQ(first, 1);
  EXPECT_TRUE(cursor.at_end());
}

TEST(JsonRecord, ACallersLookupFindsTheSameMembers) {
  // A lookup by the caller replaces the search in order; faults and values stay the same.
  auto shape = item_shape;
  // The lookup returns 3, the member count, for an unknown name, which matches the search in
  // order.
  shape.lookup = [](std::string_view name) -> std::size_t {
    return name == "name" ? 0 : name == "count" ? 1 : name == "note" ? 2 : 3;
  };
  for (std::string_view json : {R"({"note": "n", "count": 3, "x": 0, "name": "x"})",
                                R"({"count": 3, "note": "n"})", R"({"name": "x", "name": "y"})",
                                R"({"count": 3, "name": "x", "count": 4})", R"({"name": 1})"}) {
    const auto by_order = read_item(json);
    const auto by_lookup = read_item(json, shape);
    EXPECT_EQ(by_lookup.fault.kind, by_order.fault.kind) << json;
    EXPECT_EQ(by_lookup.name, by_order.name) << json;
    EXPECT_EQ(by_lookup.item.name, by_order.item.name) << json;
    EXPECT_EQ(by_lookup.item.count, by_order.item.count) << json;
    EXPECT_EQ(by_lookup.item.note, by_order.item.note) << json;
  }
}

TEST(JsonRecord, NamesOfEveryLengthAreTold) {
  // Names of 1 to 20 bytes that differ only in their first, middle or last byte.
  for (std::size_t length = 1; length <= 20; ++length) {
    const std::string name(length, 'a');
    // For length 3 and at = 1, the names are "aaa" and "aba". A match must compare every byte, not
    // just a prefix or the length.
    for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      std::string other = name;
      other[at] = 'b';
      const text::json::Record<2> shape{{name, other}, {true, true}};
      // The other name comes first in the text, so the values must be routed by name: values[1]
      // gets 2 and values[0] gets 1.
      const std::string json = "{\"" + other + "\": 2, \"" + name + "\": 1}";
      std::string text = json;
      Cursor cursor(text.data(), text.size());
      std::int64_t values[2] = {0, 0};
      text::json::RecordReader reader;
      const Fault f = reader.read(cursor, shape, [&](std::size_t i, Cursor& v) {
        std::string_view token;
        return v.number(token) && text::json::to_i64(token, values[i]);
      });
      EXPECT_EQ(f.kind, Kind::none) << json;
      EXPECT_EQ(values[0], 1) << json;
      EXPECT_EQ(values[1], 2) << json;
    }
  }
}

TEST(JsonRecord, ArrayFormTakesExactlyEveryMemberInOrder) {
  auto shape = item_shape;
  // In array form, fault.length reports the element count of a wrong-length array: 2, 0 or 4 here.
  // A value of the wrong type at position 0 gives a member fault, and a value that is not an array
  // gives not_record.
  shape.array_form = true;
  struct Case {
    std::string_view json;
    Kind kind;
    std::size_t length;
  } cases[] = {
      {R"(["x", 2, "n"])", Kind::none, 0},
      {R"(["x", 2])", Kind::length, 2},
      {R"([])", Kind::length, 0},
      {R"(["x", 2, "n", 4])", Kind::length, 4},
      {R"([2, "x", "n"])", Kind::member, 0},
      {R"(true)", Kind::not_record, 0},
  };
  for (const auto& c : cases) {
    const auto r = read_item(c.json, shape);
    EXPECT_EQ(r.fault.kind, c.kind) << c.json;
    EXPECT_EQ(r.fault.length, c.length) << c.json;
  }
  const auto r = read_item(R"(["x", 2, "n"])", shape);
  EXPECT_EQ(r.item.name, "x");
  EXPECT_EQ(r.item.count, 2);
  EXPECT_EQ(r.item.note, "n");
}

}  // namespace
