// The stream of a completion read without a network: the head that may start a stream, the items
// each shape of event stream gives, in order, however the body is cut into pieces, and the
// failures that end it.

#include "gigachat/stream.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "helpers.hpp"

namespace {

using namespace gigachat;

std::string data(const std::string& payload) { return "data: " + payload + "\n\n"; }

/// What a stream gave for `pieces`: each chunk's contents joined, or "!" and the error's debug
/// rendering; then "done", "failed" or "more" for how it stood at the end of the body (`end`
/// false: the body has not ended yet).
std::vector<std::string> items(const std::vector<std::string>& pieces, bool end = true) {
  ChunkStream stream;
  std::vector<std::string> out;
  ChunkStream::Item item;
  const auto drain = [&] {
    while (stream.next(item)) {
      if (!item) {
        out.push_back("!" + item.error().debug_string());
        continue;
      }
      std::string text;
      for (const auto& c : item->choices) text += c.delta.content;
      out.push_back(text);
    }
  };
  for (const std::string& piece : pieces) {
    if (stream.over()) break;  // nothing is fed after the end
    stream.feed(piece);
    drain();
  }
  if (end && !stream.over()) {
    stream.finish();
    drain();
  }
  out.push_back(stream.completed() ? "done" : stream.failed() ? "failed" : "more");
  // The end repeats.
  if (stream.over() && stream.next(item)) out.push_back("!item after the end");
  return out;
}

TEST(StreamHead, OnlyStatus200AndTheEventStreamType) {
  const std::string url = "http://h/api/v1/chat/completions";
  struct Case {
    unsigned status;
    std::optional<std::string> type;
    std::optional<std::string> refusal;
  } cases[] = {
      {200, "text/event-stream", std::nullopt},
      {200, "text/event-stream; charset=utf-8", std::nullopt},
      {200, "TEXT/Event-Stream", std::nullopt},
      {200, " text/event-stream ;x=y", std::nullopt},
      {401, "text/event-stream", "Invalid status code: 401 Unauthorized for url (" + url + ")"},
      {500, "text/event-stream",
       "Invalid status code: 500 Internal Server Error for url (" + url + ")"},
      {204, "text/event-stream", "Invalid status code: 204 No Content for url (" + url + ")"},
      {302, "text/event-stream", "Invalid status code: 302 Found for url (" + url + ")"},
      {200, "text/html", "Invalid header value: \"text/html\""},
      {200, "text/event-streams", "Invalid header value: \"text/event-streams\""},
      {200, "application/json; charset=\"x\"",
       "Invalid header value: \"application/json; charset=\\\"x\\\"\""},
      {200, std::nullopt, "Invalid header value: \"\""},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> type;
    if (c.type) type = *c.type;
    EXPECT_EQ(stream_refusal(c.status, url, type), c.refusal)
        << c.status << " " << c.type.value_or("(none)");
  }
}

TEST(ChunkStream, EventShapes) {
  const std::string a = gc::chunk("a"), b = gc::chunk("b");
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> items;
  } cases[] = {
      {"two chunks then [DONE]", data(a) + data(b) + data("[DONE]"), {"a", "b", "done"}},
      {"[DONE] with a blank is not the marker",
       data(a) + data("[DONE] ") + data(b) + data("[DONE]"),
       {"a", "!StreamError(\"expected value at line 1 column 2\")", "b", "done"}},
      {"undecodable chunk in the middle",
       data(a) +
           data(
               R"({"choices":[{"delta":{"role":"assistant"},"index":0}],"created":1,"model":"m","object":"o"})") +
           data(b) + data("[DONE]"),
       {"a", "!StreamError(\"missing field `content` at line 1 column 42\")", "b", "done"}},
      {"comments, event, id and retry lines change nothing",
       ": hello\n\nevent: x\nid: 7\nretry: 10\n" + data(a) + ":ping\r\ndata: " + b + "\r\n\r\n" +
           data("[DONE]"),
       {"a", "b", "done"}},
      {"close without [DONE]",
       data(a) + data(b),
       {"a", "b", "!StreamError(\"Stream ended\")", "failed"}},
      {"nothing after [DONE] is read", data(a) + data("[DONE]") + data(b), {"a", "done"}},
      {"invalid UTF-8 after good events: those first, then the failure",
       data(a) + "data: \xC3\x28\n\n" + data(b),
       {"a",
        "!StreamError(\"invalid UTF-8 in the event stream at byte offset " +
            std::to_string(data(a).size() + 6) + "\")",
        "failed"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(items({c.body}), c.items) << c.name;
    // Cut anywhere, the body gives the same items.
    for (std::size_t at = 1; at < c.body.size(); ++at)
      ASSERT_EQ(items({c.body.substr(0, at), c.body.substr(at)}), c.items)
          << c.name << ", cut at " << at;
  }
}

TEST(ChunkStream, ABodyLostOnTheWayEndsItAfterTheEventsBefore) {
  ChunkStream stream;
  stream.feed(data(gc::chunk("a")) + "data: {\"cho");
  stream.broken("request or response body error: Connection reset by peer");
  ChunkStream::Item item;
  ASSERT_TRUE(stream.next(item));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->choices.at(0).delta.content, "a");
  ASSERT_TRUE(stream.next(item));
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(),
            GigaChatError::stream("request or response body error: Connection reset by peer"));
  EXPECT_TRUE(stream.over());
  EXPECT_TRUE(stream.failed());
  EXPECT_FALSE(stream.completed());
  EXPECT_FALSE(stream.next(item));
}

TEST(ChunkStream, NothingAtHandUntilAnEventIsWhole) {
  ChunkStream stream;
  ChunkStream::Item item;
  stream.feed("data: " + gc::chunk("a"));
  EXPECT_FALSE(stream.next(item));
  EXPECT_FALSE(stream.over());
  stream.feed("\n\n");
  EXPECT_TRUE(stream.next(item));
  EXPECT_FALSE(stream.next(item));
  EXPECT_FALSE(stream.over());
}

TEST(ChunkStream, ServiceSamples) {
  for (const auto& sample : gc::vectors()["chat_completion_stream"]) {
    const std::string body = sample["body"].get<std::string>();
    // Pieces that cut events anywhere: every 7 bytes.
    std::vector<std::string> pieces;
    for (std::size_t i = 0; i < body.size(); i += 7) pieces.push_back(body.substr(i, 7));
    const auto taken = items(pieces);
    std::string text;
    for (std::size_t i = 0; i + 1 < taken.size(); ++i)
      if (taken[i].rfind("!", 0) != 0) text += taken[i];
    EXPECT_EQ(text, sample["expected_content"].get<std::string>()) << sample["name"];
    // A body whose "data: [DONE]" line is never followed by a blank line does not dispatch the
    // marker: the stream then ends as a cut one.
    const bool cut = body.find("data: [DONE]\n\n") == std::string::npos;
    EXPECT_EQ(taken.back(), cut ? "failed" : "done") << sample["name"];
    if (cut) {
      EXPECT_EQ(taken[taken.size() - 2], "!StreamError(\"Stream ended\")") << sample["name"];
    }
  }
}

}  // namespace
