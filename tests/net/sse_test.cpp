// The event-stream parser against the recorded cases, each body fed whole, one byte at a time and
// split in two at every offset; and its UTF-8 checks.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "net/sse.hpp"
#include "support/sandbox.hpp"

namespace net::sse {
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << e.type << ", " << ::testing::PrintToString(e.data) << ", " << e.id << "}";
}
}  // namespace net::sse

namespace {

struct Seen {
  std::vector<net::sse::Event> events;
  std::optional<std::string> error;
  std::optional<std::uint64_t> retry;
};

// Feeds the pieces in order, taking events after each, then ends the stream.
Seen parse(const std::vector<std::string_view>& pieces) {
  net::sse::Parser parser;
  Seen seen;
  net::sse::Event event;
  for (auto piece : pieces) {
    seen.error = parser.feed(piece);
    while (parser.next(event)) seen.events.push_back(event);
    if (seen.error) return seen;
  }
  seen.error = parser.finish();
  seen.retry = parser.retry();
  return seen;
}

struct Case {
  std::string name;
  std::string body;
  std::vector<net::sse::Event> events;
  std::optional<std::uint64_t> retry;
};

std::vector<Case> load_cases() {
  std::ifstream in(test::vector_path("sse_cases.json"));
  auto json = nlohmann::json::parse(in);
  std::vector<Case> cases;
  for (const auto& c : json.at("cases")) {
    Case one{c.at("name"), c.at("body"), {}, std::nullopt};
    if (c.contains("retry_ms")) one.retry = c.at("retry_ms").get<std::uint64_t>();
    for (const auto& e : c.at("events")) {
      net::sse::Event event;
      event.type = e.at("type");
      event.data = e.at("data");
      event.id = e.at("id");
      one.events.push_back(event);
    }
    // payloads must be the data of the events, in order.
    std::vector<std::string> payloads = c.at("payloads");
    EXPECT_EQ(payloads.size(), one.events.size()) << one.name;
    cases.push_back(std::move(one));
  }
  return cases;
}

std::vector<net::sse::Event> without_retry(std::vector<net::sse::Event> events) {
  for (auto& e : events) e.retry.reset();
  return events;
}

TEST(SseParser, RecordedCasesWholeBytewiseAndSplitAtEveryOffset) {
  const auto cases = load_cases();
  ASSERT_GE(cases.size(), 20u);
  for (const auto& c : cases) {
    std::string_view body = c.body;
    Seen whole = parse({body});
    EXPECT_FALSE(whole.error) << c.name << ": " << *whole.error;
    EXPECT_EQ(without_retry(whole.events), c.events) << c.name;
    EXPECT_EQ(whole.retry, c.retry) << c.name;

    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
    Seen bytewise = parse(bytes);
    EXPECT_EQ(bytewise.events, whole.events) << c.name << " (one byte per piece)";
    EXPECT_EQ(bytewise.retry, whole.retry) << c.name << " (one byte per piece)";

    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      Seen split = parse({body.substr(0, cut), body.substr(cut)});
      EXPECT_EQ(split.events, whole.events) << c.name << " (split at " << cut << ")";
    }
  }
}

TEST(SseParser, EventFieldsAndRetryTravelWithTheEvent) {
  Seen seen =
      parse({"retry: 250\nid: 7\nevent: delta\ndata: a\ndata: b\n\n"
             "data: c\n\n"
             ": comment\nretry: x\nid\ndata: d\n\n"});
  ASSERT_FALSE(seen.error);
  ASSERT_EQ(seen.events.size(), 3u);
  EXPECT_EQ(seen.events[0].type, "delta");
  EXPECT_EQ(seen.events[0].data, "a\nb");
  EXPECT_EQ(seen.events[0].id, "7");
  EXPECT_EQ(seen.events[0].retry, 250u);
  EXPECT_EQ(seen.events[1].type, "message");  // the type does not carry over
  EXPECT_EQ(seen.events[1].id, "7");          // the id does
  EXPECT_EQ(seen.events[2].id, "");
  EXPECT_EQ(seen.events[2].retry, 250u);  // "x" is ignored
}

TEST(SseParser, CrAtTheEndOfOnePieceAndLfAtTheStartOfTheNext) {
  // One CRLF split over two pieces is one line end; "\r" then "\r" is two.
  EXPECT_EQ(parse({"data: a\r", "\ndata: b\r\n\r\n"}).events.at(0).data, "a\nb");
  EXPECT_EQ(parse({"data: a\r", "\rdata: b\r\n\r\n"}).events.size(), 2u);
}

TEST(SseParser, BomOnlyOnceAndOnlyAtTheStart) {
  EXPECT_EQ(parse({"\xEF", "\xBB",
                   "\xBF"
                   "data: x\n\n"})
                .events.size(),
            1u);
  // A lone 0xEF byte is not a BOM and not UTF-8.
  EXPECT_EQ(parse({"\xEF"
                   "data: x\n\n"})
                .error,
            "invalid UTF-8 in the event stream at byte offset 0");
}

TEST(SseParser, InvalidUtf8NamesTheOffsetAndKeepsEarlierEvents) {
  struct BadCase {
    std::vector<std::string_view> pieces;
    std::size_t events;  // dispatched before the bad bytes
    const char* error;
  };
  const BadCase cases[] = {
      {{"data: a\n\ndata: \xFF\n\n"}, 1, "invalid UTF-8 in the event stream at byte offset 15"},
      {{"data: a\n\n", "data: \xC3\x28\n\n"},
       1,
       "invalid UTF-8 in the event stream at byte offset 15"},  // bad continuation
      {{"data: \xE2\x82", "\xAC\n\ndata: \xE2", "\x28\n\n"},
       1,
       "invalid UTF-8 in the event stream at byte offset 17"},  // split sequences
      {{"data: \xC0\xAF\n\n"},
       0,
       "invalid UTF-8 in the event stream at byte offset 6"},  // overlong
      {{"data: \xED\xA0\x80\n\n"},
       0,
       "invalid UTF-8 in the event stream at byte offset 6"},  // surrogate
      {{"data: \xF4\x90\x80\x80\n\n"},
       0,
       "invalid UTF-8 in the event stream at byte offset 6"},  // above U+10FFFF
      {{"\xEF\xBB\xBF"
        "data: x\n\n\x80"},
       1,
       "invalid UTF-8 in the event stream at byte offset 12"},
      {{"data: x\n\ndata: \xF0\x9F"},
       1,
       "invalid UTF-8 in the event stream at byte offset 15"},  // cut short at the end
  };
  for (const auto& c : cases) {
    Seen seen = parse(c.pieces);
    EXPECT_EQ(seen.events.size(), c.events) << c.error;
    EXPECT_EQ(seen.error, c.error);
  }
  // Valid multi-byte text split anywhere is fine.
  const std::string text = "data: \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9\n\n";
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    std::string_view v = text;
    Seen seen = parse({v.substr(0, cut), v.substr(cut)});
    ASSERT_FALSE(seen.error) << cut;
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(seen.events[0].data, "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9");
  }
  // Long pieces are checked in bulk: the same verdict and offset whatever the bad bytes, where
  // they lie, and where a piece ends (a valid sequence cut at the end of a long piece included).
  const std::string pad(100, 'a');
  const std::vector<std::string> bad = {
      "\xFF", "\xC3\x28", "\xE2\x82\x28", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"};
  for (const std::string& b : bad) {
    for (std::size_t at : {std::size_t{0}, std::size_t{50}, std::size_t{99}}) {
      const std::string body = "data: " + pad.substr(0, at) + b + pad + "\n\n";
      const auto one_by_one = [&] {
        std::vector<std::string_view> bytes;
        for (std::size_t i = 0; i < body.size(); ++i)
          bytes.push_back(std::string_view(body).substr(i, 1));
        return parse(bytes).error;
      }();
      ASSERT_TRUE(one_by_one);
      for (std::size_t cut : {std::size_t{0}, std::size_t{70}, body.size() - 1}) {
        std::string_view v = body;
        EXPECT_EQ(parse({v.substr(0, cut), v.substr(cut)}).error, one_by_one)
            << "bad bytes at " << at << ", cut at " << cut;
      }
    }
  }
  const std::string good = "data: " + pad + "\xE2\x82\xAC\xF0\x9F\x98\x80" + pad + "\n\n";
  for (std::size_t cut = 100; cut < 120; ++cut) {
    std::string_view v = good;
    Seen seen = parse({v.substr(0, cut), v.substr(cut)});
    ASSERT_FALSE(seen.error) << cut;
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(seen.events[0].data, good.substr(6, good.size() - 8));
  }
}

TEST(SseParser, ErrorIsSticky) {
  net::sse::Parser parser;
  EXPECT_TRUE(parser.feed("\xFF"));
  EXPECT_TRUE(parser.feed("data: fine\n\n"));
  net::sse::Event event;
  EXPECT_FALSE(parser.next(event));
}

TEST(SseParser, LongLinesAreRefusedAndCommentsAreNotKept) {
  const std::string mib(1 << 20, 'x');
  // A line of more than 16 MiB, in pieces: refused, the events before it kept.
  {
    net::sse::Parser parser;
    net::sse::Event event;
    EXPECT_FALSE(parser.feed("data: a\n\ndata: "));
    std::optional<std::string> error;
    for (int i = 0; i < 17 && !error; ++i) error = parser.feed(mib);
    EXPECT_EQ(error, "event-stream line longer than 16 MiB");
    ASSERT_TRUE(parser.next(event));
    EXPECT_EQ(event.data, "a");
  }
  // The same line in one piece, completed: refused as well.
  {
    const std::string line = "data: " + std::string(16 << 20, 'x') + "\n\n";
    Seen seen = parse({"data:", line});
    EXPECT_EQ(seen.error, "event-stream line longer than 16 MiB");
  }
  // Many data lines of one event, together beyond 16 MiB.
  {
    net::sse::Parser parser;
    std::optional<std::string> error;
    for (int i = 0; i < 17 && !error; ++i) error = parser.feed("data: " + mib + "\n");
    EXPECT_EQ(error, "event data longer than 16 MiB");
  }
  // A comment of any length is skipped as it comes, even split at its colon's heels.
  {
    net::sse::Parser parser;
    net::sse::Event event;
    EXPECT_FALSE(parser.feed(":"));
    for (int i = 0; i < 40; ++i) ASSERT_FALSE(parser.feed(mib)) << i;
    EXPECT_FALSE(parser.feed("\ndata: after\n\n"));
    ASSERT_TRUE(parser.next(event));
    EXPECT_EQ(event.data, "after");
  }
}

TEST(SseParser, AnExtraFieldIsAnEventOfItsOwnType) {
  struct Row {
    const char* what;
    std::string body;
    std::vector<std::pair<std::string, std::string>> events;  // type, data
  };
  const std::vector<Row> rows = {
      {"the field alone",
       "error: {\"message\":\"m\"}\n\ndata: [DONE]\n\n",
       {{"error", "{\"message\":\"m\"}"}, {"message", "[DONE]"}}},
      {"two lines joined like data", "error: a\nerror:b\n\n", {{"error", "a\nb"}}},
      {"an empty value, as an empty data line, is an event",
       "error:\n\ndata: x\n\n",
       {{"error", ""}, {"message", "x"}}},
      {"the type is the next block's no more",
       "error: a\n\ndata: b\n\n",
       {{"error", "a"}, {"message", "b"}}},
      {"a field of another name is still ignored", "errors: a\n\nError: b\n\n", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Whole and split at every offset: the same events.
    for (std::size_t cut = 0; cut <= row.body.size(); ++cut) {
      net::sse::Parser parser("error");
      net::sse::Event event;
      std::vector<std::pair<std::string, std::string>> seen;
      EXPECT_FALSE(parser.feed(std::string_view(row.body).substr(0, cut)));
      EXPECT_FALSE(parser.feed(std::string_view(row.body).substr(cut)));
      EXPECT_FALSE(parser.finish());
      while (parser.next(event)) seen.emplace_back(event.type, event.data);
      EXPECT_EQ(seen, row.events) << "cut at " << cut;
    }
  }
  // Without the extra field, the line is ignored as the standard says.
  net::sse::Parser plain;
  net::sse::Event event;
  EXPECT_FALSE(plain.feed("error: {}\n\n"));
  EXPECT_FALSE(plain.next(event));
}

}  // namespace
