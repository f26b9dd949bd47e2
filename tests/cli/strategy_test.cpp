#include "backend/strategy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backend/gigachat.hpp"
#include "backend/ollama.hpp"
#include "backend/openai.hpp"
#include "backend/plan.hpp"
#include "support/async.hpp"

namespace brolt {
namespace {

struct Call {
  std::string operation, input, system_prompt, user_prompt;
  bool operator==(const Call&) const = default;
};

/// A back end that records each call.
struct Recorder {
  std::vector<Call>* calls;
  CastRecord cast;
  std::vector<net::Request> requests() const { return {}; }
  net::Options http_options() const { return {}; }
  boost::asio::awaitable<Outcome> generate_whole(AnswerSink&) {
    calls->push_back({"generate_whole", cast.input, cast.system_prompt, cast.user_prompt});
    co_return Outcome{};
  }
  boost::asio::awaitable<Outcome> generate_streamed(AnswerSink&) {
    calls->push_back({"generate_streamed", cast.input, cast.system_prompt, cast.user_prompt});
    co_return Outcome{};
  }
};

struct OnlyWhole {
  std::vector<net::Request> requests() const;
  net::Options http_options() const;
  boost::asio::awaitable<Outcome> generate_whole(AnswerSink&);
};
struct ReturnsText {
  std::vector<net::Request> requests() const;
  net::Options http_options() const;
  boost::asio::awaitable<std::string> generate_whole(AnswerSink&);
  boost::asio::awaitable<std::string> generate_streamed(AnswerSink&);
};
struct CannotPlan {
  boost::asio::awaitable<Outcome> generate_whole(AnswerSink&);
  boost::asio::awaitable<Outcome> generate_streamed(AnswerSink&);
};

static_assert(LLMStrategy<Recorder>);
static_assert(LLMStrategy<OllamaStrategy>);
static_assert(LLMStrategy<GigaChatStrategy>);
static_assert(LLMStrategy<OpenAIStrategy>);
static_assert(!LLMStrategy<OnlyWhole>);
static_assert(!LLMStrategy<ReturnsText>);
static_assert(!LLMStrategy<CannotPlan>);
static_assert(!LLMStrategy<int>);

TEST(Generation, TheStreamFlagPicksTheOperationAndTheTextsPassUnchanged) {
  struct Case {
    bool stream;
    Call call;
  };
  const std::vector<Case> cases = {
      {true, {"generate_streamed", "why is the sky blue?", "Be brief.", "Answer:"}},
      {false, {"generate_whole", "why is the sky blue?", "Be brief.", "Answer:"}},
      {true, {"generate_streamed", "", "", ""}},
      {false, {"generate_whole", " a  b\n", "\xc3\xa9\n", std::string("\0x", 2)}},
  };
  for (const Case& c : cases) {
    std::vector<Call> calls;
    // Driven directly, and through the plan the table of back ends makes.
    Generation<Recorder> generation{
        Recorder{&calls, {"m", c.call.input, c.call.system_prompt, c.call.user_prompt, c.stream}}};
    AnswerSink sink;
    EXPECT_TRUE(test::run_async([&] { return generation.generate(sink, c.stream); }));
    Plan plan(
        Recorder{&calls, {"m", c.call.input, c.call.system_prompt, c.call.user_prompt, c.stream}},
        c.stream);
    EXPECT_TRUE(test::run_async([&] { return plan.generate(sink); }));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], c.call);
    EXPECT_EQ(calls[1], c.call);
  }
}

TEST(Generation, AFailureOfTheBackEndReachesTheCaller) {
  struct Failing {
    std::vector<net::Request> requests() const { return {}; }
    net::Options http_options() const { return {}; }
    boost::asio::awaitable<Outcome> generate_whole(AnswerSink&) {
      throw std::runtime_error("whole");
      co_return Outcome{};
    }
    boost::asio::awaitable<Outcome> generate_streamed(AnswerSink&) {
      throw std::runtime_error("streamed");
      co_return Outcome{};
    }
  };
  Generation<Failing> generation{};
  AnswerSink sink;
  EXPECT_THROW(test::run_async([&] { return generation.generate(sink, true); }),
               std::runtime_error);
  EXPECT_THROW(test::run_async([&] { return generation.generate(sink, false); }),
               std::runtime_error);
}

}  // namespace
}  // namespace brolt
