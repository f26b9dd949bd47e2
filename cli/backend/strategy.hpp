#pragma once
// The generation strategy layer: what every back end offers the cast, and the generation that
// picks the whole or the streamed answer. A strategy is built by its back end's factory from the
// settings and the cast record, which it keeps; it plans its requests without sending them, and
// generates by handing the answer to an AnswerSink. A failure it cannot absorb is thrown as Fatal
// (or ended through the sink).

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <vector>

#include "backend/sink.hpp"
#include "net/http.hpp"
#include "outcome.hpp"

namespace brolt {

/// A back end. `requests()` gives the requests a generation would send, in order, without
/// sending anything (the dry run); `http_options()` the HTTP settings they go with;
/// `generate_whole(sink)` asks for the whole answer, `generate_streamed(sink)` streams it. A
/// strategy generates once: the texts of its record are moved into the request.
template <class S>
concept LLMStrategy = requires(S& strategy, const S& planned, AnswerSink& sink) {
  { planned.requests() } -> std::same_as<std::vector<net::Request>>;
  { planned.http_options() } -> std::same_as<net::Options>;
  { strategy.generate_whole(sink) } -> std::same_as<boost::asio::awaitable<Outcome>>;
  { strategy.generate_streamed(sink) } -> std::same_as<boost::asio::awaitable<Outcome>>;
};

/// One generation over the strategy it owns: the whole or the streamed answer.
template <LLMStrategy Strategy>
struct Generation {
  Strategy strategy;

  /// Streams the answer when `stream` is set, else asks for it whole; nothing is printed here.
  boost::asio::awaitable<Outcome> generate(AnswerSink& sink, bool stream) {
    sink.streamed(stream);
    if (stream) co_return co_await strategy.generate_streamed(sink);
    co_return co_await strategy.generate_whole(sink);
  }
};

}  // namespace brolt
