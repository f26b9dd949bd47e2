/*
 * Drives text::json::Writer over one sample record in compact and indented form, with and without
 * skipping unset optionals, and checks that empty containers close on the line they open. The
 * write helper fixes the member order, and a callable member writes a nested object through the
 * same writer.
 */
#include "text/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Sample {
  std::string name = "n";
  std::optional<float> ratio;
  std::optional<std::vector<std::string>> tags;
  std::vector<std::int32_t> numbers;
  std::optional<std::uint8_t> small;
  bool on = false;
};

std::string write(const Sample& s, bool indented, bool skip_unset) {
  std::string out;
  text::json::Writer w(out, indented);
  w.open_object();
  w.member("name", s.name);
  // With skip_unset, member_if leaves an unset ratio or tags out entirely, while member writes
  // null. small always goes through member, so it shows as null when unset.
  if (skip_unset) {
    w.member_if("ratio", s.ratio);
    w.member_if("tags", s.tags);
  } else {
    w.member("ratio", s.ratio);
    w.member("tags", s.tags);
  }
  w.member("numbers", s.numbers);
  w.member("small", s.small);
  // The callable receives the writer and must open and close its own object.
  w.member("nested", [&](text::json::Writer& n) {
    n.open_object();
    n.member("on", s.on);
    n.close_object();
  });
  w.close_object();
  return out;
}

TEST(JsonWriter, WritesMembersInTheGivenOrder) {
  Sample full;
  full.name = "a\"b";
  full.ratio = 0.25f;
  full.tags = std::vector<std::string>{"x", "y"};
  full.numbers = {-1, 2};
  full.small = 7;
  full.on = true;
  struct Case {
    const Sample& sample;
    bool indented;
    bool skip_unset;
    std::string_view json;
  } cases[] = {
      {Sample{}, false, false,
       R"({"name":"n","ratio":null,"tags":null,"numbers":[],"small":null,"nested":{"on":false}})"},
      {Sample{}, false, true, R"({"name":"n","numbers":[],"small":null,"nested":{"on":false}})"},
      {full, false, true,
       R"({"name":"a\"b","ratio":0.25,"tags":["x","y"],"numbers":[-1,2],"small":7,"nested":{"on":true}})"},
      {full, true, true,
       "{\n  \"name\": \"a\\\"b\",\n  \"ratio\": 0.25,\n  \"tags\": [\n    \"x\",\n    \"y\"\n  "
       "],\n"
       "  \"numbers\": [\n    -1,\n    2\n  ],\n  \"small\": 7,\n  \"nested\": {\n    \"on\": "
       "true\n"
       "  }\n}"},
      {Sample{}, true, true,
       "{\n  \"name\": \"n\",\n  \"numbers\": [],\n  \"small\": null,\n  \"nested\": {\n    "
       "\"on\": "
       "false\n  }\n}"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write(c.sample, c.indented, c.skip_unset), c.json) << c.json;
}

TEST(JsonWriter, EmptyContainersStayClosedOnTheirLine) {
  for (bool indented : {false, true}) {
    // out starts with "prefix " to show that the writer appends. In indented form an empty array
    // or object is written as [] or {}, with no line break inside.
    std::string out = "prefix ";
    text::json::Writer w(out, indented);
    w.open_object();
    w.key("list");
    w.open_array();
    w.close_array();
    w.key("map");
    w.open_object();
    w.close_object();
    w.close_object();
    EXPECT_EQ(out, indented ? "prefix {\n  \"list\": [],\n  \"map\": {}\n}"
                            : R"(prefix {"list":[],"map":{}})");
  }
}

}  // namespace
