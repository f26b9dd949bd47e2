#pragma once
// A streamed completion's body read as it arrives, without I/O: the head of the answer checked,
// the event stream cut into events, each event's data read as a chunk (or, when it cannot be, an
// error item), "[DONE]" recognised, and the failures that end a stream worded as the service's
// clients word them. The program feeds it the pieces it receives.

#include <optional>
#include <string>
#include <string_view>

#include "gigachat/api.hpp"
#include "gigachat/errors.hpp"
#include "net/sse.hpp"

namespace gigachat {

/// Why the head of a streamed answer cannot start a stream: a status other than 200 ("Invalid
/// status code: 401 Unauthorized for url (URL)") or a Content-Type that is not text/event-stream
/// ("Invalid header value: \"application/json\""); nothing when it can.
std::optional<std::string> stream_refusal(unsigned status, std::string_view url,
                                          std::optional<std::string_view> content_type);

/// Reads the body of a streamed completion. Items come in arrival order: each event's data is a
/// chunk, or a StreamError saying why it is not (the stream goes on); "[DONE]" ends the stream
/// complete, and nothing after it is read. A stream that fails — bytes that are not UTF-8 or an
/// event too long (after the events before them), a body lost on the way, or a body that ends
/// without "[DONE]" ("Stream ended") — gives its StreamError as the last item.
class ChunkStream {
 public:
  using Item = Result<ChatCompletionStreamResponse>;

  /// Takes the next piece of the body. Not called once over() is true.
  void feed(std::string_view piece);
  /// The body has ended.
  void finish();
  /// The body was lost on the way: `why` is the HTTP layer's text.
  void broken(std::string why);

  /// Takes the next item at hand into `item`: false when none is (feed the next piece), or when
  /// the stream is over().
  bool next(Item& item);

  /// Whether nothing more will come: "[DONE]" arrived, or the failure was given.
  bool over() const { return over_; }
  /// Whether the stream ended on a failure, given as its last item (an unreadable chunk does not
  /// count).
  bool failed() const { return failed_; }
  /// Whether "[DONE]" arrived: the answer is complete.
  bool completed() const { return completed_; }

 private:
  net::sse::Parser parser_;
  net::sse::Event event_;
  std::optional<std::string> failure_;  // given once the events before it are taken
  bool over_ = false;
  bool failed_ = false;
  bool completed_ = false;
};

}  // namespace gigachat
