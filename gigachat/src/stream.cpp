// The stream pump and the stream object.
//
// The pump is a detached coroutine on a strand. It takes the event source's products one by
// one (a message already parsed without suspending) and decodes each message's payload as a
// chunk in place in the batch (one parse per chunk: the fast reader, else the general one, which
// gives the same value and alone words the errors). The items decoded
// from what has already arrived are gathered into one batch, which is sent into a concurrent
// channel of a few batches just before the pump would wait on the network again: one hand-over
// per network read, not per item, and nothing that has arrived waits for more. Sending waits only
// when the consumer is that many batches behind (a writer slower than the network): then the
// pump stops reading, and memory stays bounded however long the answer. It finishes at the end of
// events, at the first error (delivered as one StreamError item), at "[DONE]", or when the channel
// is closed; then it hands over what it holds, closes the source and sends the end marker. The
// consumer takes a whole batch at a time (without a trip through the executor when one is waiting)
// and hands its items out one by one, or all of them at once (next_batch()).
//
// Dropping the stream closes the channel and, on the pump's strand, emits a terminal
// cancellation into the pump, which aborts the network wait it may be in (a wait for room in the
// channel ends with the close itself); the pump then sees the closed channel, logs it and
// finishes. The pump owns the event source, so nothing it uses can
// be destroyed under it.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "chunk.hpp"
#include "log.hpp"
#include "pump.hpp"

namespace gigachat {

namespace asio = boost::asio;
using State = ChatCompletionStream::State;

State::State(asio::any_io_executor executor)
    : strand(asio::make_strand(executor)), channel(strand, capacity) {}

namespace {

// Sends `batch` (moved from only when sent), waiting while the channel is full; false when the
// channel is closed.
asio::awaitable<bool> send(State& state, State::Batch& batch) {
  if (state.channel.try_send(boost::system::error_code{}, std::move(batch))) co_return true;
  if (!state.channel.is_open()) co_return false;
  auto [ec] = co_await state.channel.async_send(boost::system::error_code{}, std::move(batch),
                                                asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

asio::awaitable<void> finish(net::sse::EventSource& source, State& state) {
  source.close();
  state.finished = true;
  State::Batch end;
  co_await send(state, end);  // dropped when closed
}

// Hands the items gathered so far to the consumer; false when the channel is closed.
asio::awaitable<bool> deliver(State& state, State::Batch& batch) {
  if (batch.empty()) co_return true;
  const std::size_t size = batch.size();
  const bool sent = co_await send(state, batch);
  batch = State::Batch{};
  batch.reserve(size);  // the next read most likely brings as many
  if (!sent) log::client()->error("Error sending event: channel closed");
  co_return sent;
}

// After the pump failed unexpectedly: the failure as the last item, then the end marker.
asio::awaitable<void> send_failure(std::shared_ptr<State> state, std::string what) {
  State::Batch failure;
  failure.emplace_back(GigaChatError::stream(std::move(what)));
  if (co_await send(*state, failure)) {
    State::Batch end;
    co_await send(*state, end);
  }
}

// Events this long are left to the general reader (see read_chunk_in_place).
constexpr std::size_t long_event = 64 * 1024;

asio::awaitable<void> pump(net::sse::EventSource source, std::shared_ptr<State> state) {
  // Cancellation only aborts the network wait; the loop below decides what happens next.
  co_await asio::this_coro::throw_if_cancelled(false);
  net::sse::Product product;  // reused, so the event's buffers go round
  State::Batch batch;
  for (;;) {
    // A message already parsed is taken without a trip through the coroutine machinery.
    if (!source.try_next(product)) {
      if (!source.ready() && !co_await deliver(*state, batch)) break;
      co_await source.next(product);
    }
    using Kind = net::sse::Product::Kind;
    if (product.kind == Kind::end) break;
    if (product.kind == Kind::open) continue;
    if (product.kind == Kind::message && product.event.data == "[DONE]") {
      state->completed = true;
      break;
    }
    if (state->closed.load(std::memory_order_relaxed)) {
      log::client()->error("Error sending event: channel closed");
      batch.clear();
      break;
    }
    if (product.kind == Kind::error) {
      log::client()->error("Error getting event: {}", product.error);
      state->failed = true;
      batch.emplace_back(GigaChatError::stream(std::move(product.error)));
      break;
    }
    // The usual chunk is read in place; the general reader decides the rest, and takes a long
    // event whole: its text then keeps the event's buffer rather than a copy of it.
    auto& item = batch.emplace_back();  // a value, made in place
    if (product.event.data.size() < long_event && read_chunk_fast(product.event.data, *item))
      continue;
    auto chunk = read_chunk_in_place(product.event.data);
    if (chunk)
      item = std::move(*chunk);
    else
      item = GigaChatError::stream(std::move(chunk.error().message));
  }
  co_await deliver(*state, batch);
  co_await finish(source, *state);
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
                   asio::co_spawn(state->strand, send_failure(state, std::move(what)),
                                  asio::detached);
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
  state_->closed = true;
  state_->channel.close();
  // The state is let go on the pump's strand, so that its cancellation signal (where the pump's
  // completion left a handler holding the strand) is destroyed in step with the pump's last work.
  try {
    const bool finished = state_->finished;
    const auto strand = state_->strand;
    asio::post(strand, [state = std::move(state_), finished] {
      if (!finished) state->cancel.emit(asio::cancellation_type::terminal);
    });
  } catch (...) {
    // The run time is gone; the pump went with it.
  }
  state_.reset();
}

bool ChatCompletionStream::failed() const noexcept { return state_ && state_->failed; }

bool ChatCompletionStream::completed() const noexcept { return state_ && state_->completed; }

bool ChatCompletionStream::ready() const noexcept {
  return !state_ || state_->ended || state_->at < state_->taken.size() || state_->channel.ready();
}

// Makes sure an item is in hand: takes the next batch from the channel when the last is used up
// (a batch already waiting at once: only an empty channel costs a trip through the executor, as
// a receive that completes later is always posted). False at the end.
asio::awaitable<bool> ChatCompletionStream::State::fill() {
  if (ended) co_return false;
  if (at < taken.size()) co_return true;
  boost::system::error_code ec;
  Batch batch;
  const bool got = channel.try_receive([&](boost::system::error_code e, Batch b) {
    ec = e;
    batch = std::move(b);
  });
  if (!got) {
    auto [e, b] = co_await channel.async_receive(asio::as_tuple(asio::use_awaitable));
    ec = e;
    batch = std::move(b);
  }
  taken = std::move(batch);
  at = 0;
  if (ec || taken.empty()) {
    ended = true;
    taken.clear();
    channel.close();
    co_return false;
  }
  co_return true;
}

asio::awaitable<std::optional<Result<ChatCompletionStreamResponse>>> ChatCompletionStream::next() {
  if (!state_) co_return std::nullopt;
  State& state = *state_;
  if (state.at == state.taken.size() && !co_await state.fill()) co_return std::nullopt;
  co_return std::move(state.taken[state.at++]);
}

asio::awaitable<bool> ChatCompletionStream::next_batch(
    std::vector<Result<ChatCompletionStreamResponse>>& items) {
  items.clear();
  if (!state_) co_return false;
  State& state = *state_;
  if (!co_await state.fill()) co_return false;
  if (state.at == 0) {
    items.swap(state.taken);  // the whole batch, without moving an item
  } else {
    items.assign(std::make_move_iterator(state.taken.begin() + state.at),
                 std::make_move_iterator(state.taken.end()));
  }
  state.taken.clear();
  state.at = 0;
  co_return true;
}

}  // namespace gigachat
