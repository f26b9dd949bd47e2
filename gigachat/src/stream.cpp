// The stream of a completion. Each event's data is read in place as a chunk: the fast reader for
// the usual shape, else the general one, which gives the same value and alone words the errors.
// A failure of the event stream waits until the events dispatched before it are taken.

#include "gigachat/stream.hpp"

#include <utility>

#include "chunk.hpp"
#include "net/error.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace gigachat {
namespace {

/// Whether a Content-Type value is the MIME type text/event-stream; parameters may follow.
bool is_event_stream(std::string_view value) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string_view essence = value.substr(0, value.find(';'));
  while (!essence.empty() && is_space(essence.front())) essence.remove_prefix(1);
  while (!essence.empty() && is_space(essence.back())) essence.remove_suffix(1);
  return text::iequals(essence, "text/event-stream");
}

// Events this long are left to the general reader (see read_chunk_in_place).
constexpr std::size_t long_event = 64 * 1024;

}  // namespace

std::optional<std::string> stream_refusal(unsigned status, std::string_view url,
                                          std::optional<std::string_view> content_type) {
  if (status != 200)
    return "Invalid status code: " + std::to_string(status) + " " +
           std::string(net::reason_phrase(status)) + " for url (" + std::string(url) + ")";
  if (!content_type || !is_event_stream(*content_type))
    return "Invalid header value: " + text::quoted(content_type.value_or(""));
  return std::nullopt;
}

void ChunkStream::feed(std::string_view piece) {
  if (failure_) return;
  failure_ = parser_.feed(piece);
}

void ChunkStream::finish() {
  if (failure_) return;
  failure_ = parser_.finish();
  if (!failure_) failure_ = "Stream ended";
}

void ChunkStream::broken(std::string why) {
  if (!failure_) failure_ = std::move(why);
}

bool ChunkStream::next(Item& item) {
  if (over_) return false;
  if (parser_.next(event_)) {
    if (event_.data == "[DONE]") {
      completed_ = true;
      over_ = true;
      return false;
    }
    // The usual chunk is read in place; the general reader decides the rest, and takes a long
    // event whole: its text then keeps the event's buffer rather than a copy of it.
    ChatCompletionStreamResponse chunk;
    if (event_.data.size() < long_event && read_chunk_fast(event_.data, chunk)) {
      item = std::move(chunk);
      return true;
    }
    auto read = read_chunk_in_place(event_.data);
    if (read)
      item = std::move(*read);
    else
      item = GigaChatError::stream(std::move(read.error().message));
    return true;
  }
  if (!failure_) return false;
  failed_ = true;
  over_ = true;
  item = GigaChatError::stream(std::move(*failure_));
  return true;
}

}  // namespace gigachat
