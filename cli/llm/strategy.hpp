#pragma once
// The generation strategy layer: what every back end offers, and the driver that picks the whole
// or the streamed answer. Back ends write the answer to standard output themselves; a failure
// they cannot absorb is thrown as Fatal.

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <string>
#include <utility>

namespace brolt {

/// A back end: `generate` prints a whole answer, `agenerate` streams one; both take the input
/// text, the system prompt and the user prompt, by value.
template <class S>
concept LLMStrategy = requires(const S& strategy, std::string text) {
  { strategy.generate(text, text, text) } -> std::same_as<boost::asio::awaitable<void>>;
  { strategy.agenerate(text, text, text) } -> std::same_as<boost::asio::awaitable<void>>;
};

/// The driver of one generation over the strategy it owns.
template <LLMStrategy Strategy>
struct Vazad {
  Strategy strategy;

  /// Streams the answer when `stream` is set, else prints it whole; the texts are handed on as
  /// they are, and nothing is printed here.
  boost::asio::awaitable<void> generate(std::string input, std::string system_prompt,
                                        std::string user_prompt, bool stream) const {
    if (stream)
      co_await strategy.agenerate(std::move(input), std::move(system_prompt),
                                  std::move(user_prompt));
    else
      co_await strategy.generate(std::move(input), std::move(system_prompt),
                                 std::move(user_prompt));
  }
};

}  // namespace brolt
