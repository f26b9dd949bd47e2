#pragma once
// The stream pump and the state it shares with the stream object.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <optional>
#include <vector>

#include "gigachat/stream.hpp"
#include "net/sse.hpp"

namespace gigachat {

struct ChatCompletionStream::State {
  /// The chunks and errors that arrived together, in order; an empty batch marks the end (sent
  /// by the pump when it finishes).
  using Batch = std::vector<Result<ChatCompletionStreamResponse>>;
  using Channel =
      boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Batch)>;

  /// Batches the channel holds before the pump waits for the consumer (each is at most one
  /// network read's worth of chunks).
  static constexpr std::size_t capacity = 4;

  explicit State(boost::asio::any_io_executor executor);
  /// Consumer side: makes sure an item of `taken` is at hand, receiving the next batch when
  /// needed; false at the end.
  boost::asio::awaitable<bool> fill();

  boost::asio::strand<boost::asio::any_io_executor> strand;  ///< the pump runs here
  Channel channel;                          ///< `capacity` batches; the pump waits when it is full
  boost::asio::cancellation_signal cancel;  ///< emitted on the strand when the stream is dropped
  std::atomic<bool> closed{false};  ///< set as the stream closes the channel (read without a lock)
  std::atomic<bool> finished{false};   ///< set by the pump when it is done
  std::atomic<bool> failed{false};     ///< set by the pump before its event-level error item
  std::atomic<bool> completed{false};  ///< set by the pump when "[DONE]" arrives
  bool ended = false;                  ///< consumer side: the end was taken
  Batch taken;                         ///< consumer side: the batch being handed out
  std::size_t at = 0;                  ///< consumer side: the next item of `taken`
};

/// Starts the pump over `source` on a strand of the calling coroutine's executor and returns
/// the stream it fills.
boost::asio::awaitable<ChatCompletionStream> start_pump(net::sse::EventSource source);

}  // namespace gigachat
