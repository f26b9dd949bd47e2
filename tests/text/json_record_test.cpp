#include "text/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

namespace od = simdjson::ondemand;
using text::json::Fault;
using Kind = Fault::Kind;

// A record of three members: "name" (a string, required), "count" (an integer, required),
// "note" (a string, optional).
struct Item {
  std::string name;
  std::int64_t count = 0;
  std::string note;
};

constexpr text::json::Record<3> item_shape{{"name", "count", "note"}, {true, true, false}};

struct Result {
  Fault fault;
  Item item;
  std::string name;  // the fault's name, copied while the parser holds it
};

Result read_item(std::string_view json, text::json::Record<3> shape = item_shape) {
  od::parser parser;
  simdjson::padded_string padded(json);
  Result r;
  od::document doc;
  if (auto err = parser.iterate(padded).get(doc)) {
    r.fault = Fault(Kind::json, err);
    return r;
  }
  text::json::RecordReader reader;
  r.fault = reader.read(doc, shape, [&](std::size_t i, od::value& v) {
    std::string_view s;
    switch (i) {
      case 0:
        if (v.get_string().get(s)) return false;
        r.item.name = s;
        return true;
      case 1:
        return !v.get_int64().get(r.item.count);
      default:
        if (v.get_string().get(s)) return false;
        r.item.note = s;
        return true;
    }
  });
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
      // Unknown members are neither checked nor counted.
      {R"({"name": "x", "count": 1, "u": 1, "u": 2})", Kind::none, ""},
  };
  for (const auto& c : cases) {
    const auto r = read_item(c.json);
    EXPECT_EQ(r.fault.kind, c.kind) << c.json;
    EXPECT_EQ(r.name, c.name) << c.json;
  }
}

TEST(JsonRecord, CheckedUnknownMembersMustBeValidAndGivenOnce) {
  auto shape = item_shape;
  shape.check_unknown = true;
  struct Case {
    std::string_view json;
    Kind kind;
    std::string_view name;
  } cases[] = {
      {R"({"name": "x", "count": 1, "u": [1, {"v": null}], "w": true})", Kind::none, ""},
      {R"({"name": "x", "count": 1, "u": 1, "u": 2})", Kind::duplicate, "u"},
      {R"({"u": 1, "name": "x", "u": 2, "count": 1})", Kind::duplicate, "u"},
      {R"({"name": "x", "count": 1, "u": nul})", Kind::json, ""},
      {R"({"name": "x", "count": 1, "u": [1, tru]})", Kind::json, ""},
  };
  for (const auto& c : cases) {
    const auto r = read_item(c.json, shape);
    EXPECT_EQ(r.fault.kind, c.kind) << c.json;
    EXPECT_EQ(r.name, c.name) << c.json;
  }
}

TEST(JsonRecord, ACallersLookupFindsTheSameMembers) {
  // A lookup by the caller replaces the search in order; faults and values stay the same.
  auto shape = item_shape;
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
    for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
      std::string other = name;
      other[at] = 'b';
      const text::json::Record<2> shape{{name, other}, {true, true}};
      const std::string json = "{\"" + other + "\": 2, \"" + name + "\": 1}";
      od::parser parser;
      simdjson::padded_string padded(json);
      od::document doc;
      ASSERT_FALSE(parser.iterate(padded).get(doc));
      std::int64_t values[2] = {0, 0};
      text::json::RecordReader reader;
      const Fault f = reader.read(
          doc, shape, [&](std::size_t i, od::value& v) { return !v.get_int64().get(values[i]); });
      EXPECT_EQ(f.kind, Kind::none) << json;
      EXPECT_EQ(values[0], 1) << json;
      EXPECT_EQ(values[1], 2) << json;
    }
  }
}

TEST(JsonRecord, ArrayFormTakesExactlyEveryMemberInOrder) {
  auto shape = item_shape;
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

TEST(JsonRecord, OneReaderReadsRecordAfterRecord) {
  // The unknown names of one record are forgotten before the next.
  auto shape = item_shape;
  shape.check_unknown = true;
  text::json::RecordReader reader;
  od::parser parser;
  for (int round = 0; round < 3; ++round) {
    simdjson::padded_string padded(std::string_view(R"({"u": 1, "name": "x", "count": 1})"));
    od::document doc;
    ASSERT_FALSE(parser.iterate(padded).get(doc));
    const Fault f = reader.read(doc, shape, [](std::size_t, od::value&) { return true; });
    EXPECT_EQ(f.kind, Kind::none) << round;
  }
}

TEST(JsonValidate, RefusesWhatIsNotJson) {
  struct Case {
    std::string_view json;
    bool valid;
  } cases[] = {
      {R"({"a": [1, 2.5, -3e2, "s", true, false, null, {}]})", true},
      {R"({"a": nulL})", false},
      {R"({"a": [1, 2,]})", false},
      {R"({"a": "bad \x escape"})", false},
      {R"({"a": 01})", false},
  };
  for (const auto& c : cases) {
    od::parser parser;
    simdjson::padded_string padded(c.json);
    od::document doc;
    ASSERT_FALSE(parser.iterate(padded).get(doc));
    od::object object;
    bool valid = !doc.get_object().get(object);
    for (auto field : object) {
      od::value v;
      if (field.value().get(v) || text::json::validate(v)) valid = false;
    }
    EXPECT_EQ(valid, c.valid) << c.json;
  }
}

}  // namespace
