#pragma once
// One cast planned on the back end its selector chose: any strategy, behind one type, so that the
// table of back ends can hold their factories side by side and the cast can be written once.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <utility>
#include <vector>

#include "backend/sink.hpp"
#include "backend/strategy.hpp"
#include "net/http.hpp"
#include "outcome.hpp"

namespace brolt {

class Plan {
 public:
  /// Takes the strategy and whether the answer is streamed.
  template <LLMStrategy Strategy>
  Plan(Strategy strategy, bool stream)
      : self_(std::make_unique<Model<Strategy>>(std::move(strategy), stream)) {}

  /// The requests the generation would send, in order, without sending anything.
  std::vector<net::Request> requests() const { return self_->requests(); }
  /// The HTTP settings they go with.
  net::Options http_options() const { return self_->http_options(); }
  /// Generates once, handing the answer to `sink`.
  boost::asio::awaitable<Outcome> generate(AnswerSink& sink) { return self_->generate(sink); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual std::vector<net::Request> requests() const = 0;
    virtual net::Options http_options() const = 0;
    virtual boost::asio::awaitable<Outcome> generate(AnswerSink& sink) = 0;
  };
  template <class Strategy>
  struct Model final : Concept {
    Model(Strategy strategy, bool stream) : generation{std::move(strategy)}, stream(stream) {}
    std::vector<net::Request> requests() const override { return generation.strategy.requests(); }
    net::Options http_options() const override { return generation.strategy.http_options(); }
    boost::asio::awaitable<Outcome> generate(AnswerSink& sink) override {
      return generation.generate(sink, stream);
    }
    Generation<Strategy> generation;
    bool stream;
  };
  std::unique_ptr<Concept> self_;
};

}  // namespace brolt
