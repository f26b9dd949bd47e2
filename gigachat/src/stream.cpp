// The stream pump and the stream object.
//
// The pump is a detached coroutine on a strand. It takes the event source's products one by
// one, decodes each message's payload as a chunk (one parse per chunk) and try_sends the item
// into a concurrent channel whose capacity is never reached, so sending never waits. It finishes
// at the end of events, at the first error (delivered as one StreamError item), at "[DONE]", or
// when the channel is closed; then it closes the source and sends the end marker.
//
// Dropping the stream closes the channel and, on the pump's strand, emits a terminal
// cancellation into the pump, which aborts the network wait it may be in; the pump then sees the
// closed channel, logs it and finishes. The pump owns the event source, so nothing it uses can
// be destroyed under it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>

#include "log.hpp"
#include "pump.hpp"

namespace gigachat {

namespace asio = boost::asio;
using State = ChatCompletionStream::State;

State::State(asio::any_io_executor executor)
    : strand(asio::make_strand(executor)),
      channel(strand, std::numeric_limits<std::size_t>::max()) {}

namespace {

void finish(net::sse::EventSource& source, State& state) {
  source.close();
  state.finished = true;
  state.channel.try_send(boost::system::error_code{}, State::Item{});  // dropped when closed
}

asio::awaitable<void> pump(net::sse::EventSource source, std::shared_ptr<State> state) {
  // Cancellation only aborts the network wait; the loop below decides what happens next.
  co_await asio::this_coro::throw_if_cancelled(false);
  for (;;) {
    net::sse::Product product = co_await source.next();
    using Kind = net::sse::Product::Kind;
    if (product.kind == Kind::end) break;
    if (product.kind == Kind::open) continue;
    if (product.kind == Kind::message && product.event.data == "[DONE]") break;
    if (!state->channel.is_open()) {
      log::client()->error("Error sending event: channel closed");
      break;
    }
    if (product.kind == Kind::error) {
      log::client()->error("Error getting event: {}", product.error);
      state->failed = true;
      state->channel.try_send(boost::system::error_code{},
                              State::Item{GigaChatError::stream(std::move(product.error))});
      break;
    }
    auto chunk = from_json<ChatCompletionStreamResponse>(product.event.data);
    State::Item item = chunk ? State::Item{std::move(*chunk)}
                             : State::Item{GigaChatError::stream(std::move(chunk.error().message))};
    if (!state->channel.try_send(boost::system::error_code{}, std::move(item))) {
      log::client()->error("Error sending event: channel closed");
      break;
    }
  }
  finish(source, *state);
}

}  // namespace

asio::awaitable<ChatCompletionStream> start_pump(net::sse::EventSource source) {
  auto state = std::make_shared<State>(co_await asio::this_coro::executor);
  asio::co_spawn(state->strand, pump(std::move(source), state),
                 asio::bind_cancellation_slot(state->cancel.slot(), [state](std::exception_ptr e) {
                   if (!e) return;
                   // The pump failed unexpectedly: report it and end the stream.
                   std::string what = "stream pump failed";
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& ex) {
                     what += ": ";
                     what += ex.what();
                   } catch (...) {
                   }
                   log::client()->error("Error getting event: {}", what);
                   state->failed = true;
                   state->finished = true;
                   state->channel.try_send(boost::system::error_code{},
                                           State::Item{GigaChatError::stream(what)});
                   state->channel.try_send(boost::system::error_code{}, State::Item{});
                 }));
  co_return ChatCompletionStream(std::move(state));
}

ChatCompletionStream::ChatCompletionStream(std::shared_ptr<State> state)
    : state_(std::move(state)) {}
ChatCompletionStream::ChatCompletionStream(ChatCompletionStream&&) noexcept = default;
ChatCompletionStream& ChatCompletionStream::operator=(ChatCompletionStream&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}
ChatCompletionStream::~ChatCompletionStream() { close(); }

void ChatCompletionStream::close() noexcept {
  if (!state_) return;
  state_->channel.close();
  if (!state_->finished) {
    try {
      asio::post(state_->strand,
                 [state = state_] { state->cancel.emit(asio::cancellation_type::terminal); });
    } catch (...) {
      // The run time is gone; the pump went with it.
    }
  }
  state_.reset();
}

bool ChatCompletionStream::failed() const noexcept { return state_ && state_->failed; }

asio::awaitable<std::optional<Result<ChatCompletionStreamResponse>>> ChatCompletionStream::next() {
  if (!state_ || state_->ended) co_return std::nullopt;
  auto [ec, item] = co_await state_->channel.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec || !item) {
    state_->ended = true;
    state_->channel.close();
    co_return std::nullopt;
  }
  co_return std::move(item);
}

}  // namespace gigachat
