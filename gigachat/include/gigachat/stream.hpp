#pragma once
// The stream of a streamed completion: the receiving end of an unbounded channel that the
// stream pump fills with decoded chunks and error items.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "gigachat/api.hpp"
#include "gigachat/errors.hpp"

namespace gigachat {

class ChatCompletionStream {
 public:
  /// Shared by the stream and its pump; defined in the library.
  struct State;

  explicit ChatCompletionStream(std::shared_ptr<State> state);
  ChatCompletionStream(ChatCompletionStream&&) noexcept;
  ChatCompletionStream& operator=(ChatCompletionStream&&) noexcept;
  /// Closes the channel: the pump stops (also when it is waiting on the network).
  ~ChatCompletionStream();

  /// The next item in arrival order: a chunk, or a StreamError; std::nullopt once the pump has
  /// finished and every item has been taken (and on every call after that). One caller at a time.
  boost::asio::awaitable<std::optional<Result<ChatCompletionStreamResponse>>> next();
  /// Whether the stream ended on an event-level failure (a refused request, a broken connection,
  /// "Stream ended"), delivered as its last item; an undecodable chunk does not count. Final once
  /// next() has returned std::nullopt.
  bool failed() const noexcept;
  /// Whether the end marker "[DONE]" arrived: the answer is complete. Final once next() has
  /// returned std::nullopt.
  bool completed() const noexcept;
  /// The items that next() would give one by one, as many as are at hand at once: waits only
  /// when none is, replaces the contents of `items` with them (in arrival order, at least one)
  /// and returns true; false once the stream has ended (`items` then empty). One caller at a time.
  boost::asio::awaitable<bool> next_batch(std::vector<Result<ChatCompletionStreamResponse>>& items);
  /// Whether next() would return at once: an item (or the end) is already waiting.
  bool ready() const noexcept;

 private:
  void close() noexcept;
  std::shared_ptr<State> state_;
};

}  // namespace gigachat
