#include "llm/strategy.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <string>
#include <vector>

#include "llm/ollama.hpp"

namespace brolt {
namespace {

struct Call {
  std::string operation, input, system_prompt, user_prompt;
  bool operator==(const Call&) const = default;
};

/// A back end that records each call.
struct Recorder {
  std::vector<Call>* calls;
  boost::asio::awaitable<void> generate(std::string input, std::string system_prompt,
                                        std::string user_prompt) const {
    calls->push_back({"generate", input, system_prompt, user_prompt});
    co_return;
  }
  boost::asio::awaitable<void> agenerate(std::string input, std::string system_prompt,
                                         std::string user_prompt) const {
    calls->push_back({"agenerate", input, system_prompt, user_prompt});
    co_return;
  }
};

struct OnlyWhole {
  boost::asio::awaitable<void> generate(std::string, std::string, std::string) const;
};
struct ReturnsText {
  boost::asio::awaitable<std::string> generate(std::string, std::string, std::string) const;
  boost::asio::awaitable<std::string> agenerate(std::string, std::string, std::string) const;
};

static_assert(LLMStrategy<Recorder>);
static_assert(LLMStrategy<OllamaStrategy>);
static_assert(!LLMStrategy<OnlyWhole>);
static_assert(!LLMStrategy<ReturnsText>);
static_assert(!LLMStrategy<int>);

void run(boost::asio::awaitable<void> task) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.run();
  done.get();
}

TEST(Vazad, TheStreamFlagPicksTheOperationAndTheTextsPassUnchanged) {
  struct Case {
    bool stream;
    Call call;
  };
  const std::vector<Case> cases = {
      {true, {"agenerate", "why is the sky blue?", "Be brief.", "Answer:"}},
      {false, {"generate", "why is the sky blue?", "Be brief.", "Answer:"}},
      {true, {"agenerate", "", "", ""}},
      {false, {"generate", " a  b\n", "\xc3\xa9\n", std::string("\0x", 2)}},
  };
  for (const Case& c : cases) {
    std::vector<Call> calls;
    const Vazad<Recorder> vazad{Recorder{&calls}};
    run(vazad.generate(c.call.input, c.call.system_prompt, c.call.user_prompt, c.stream));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], c.call);
  }
}

TEST(Vazad, AFailureOfTheBackEndReachesTheCaller) {
  struct Failing {
    boost::asio::awaitable<void> generate(std::string, std::string, std::string) const {
      throw std::runtime_error("whole");
      co_return;
    }
    boost::asio::awaitable<void> agenerate(std::string, std::string, std::string) const {
      throw std::runtime_error("streamed");
      co_return;
    }
  };
  const Vazad<Failing> vazad{};
  EXPECT_THROW(run(vazad.generate("i", "s", "u", true)), std::runtime_error);
  EXPECT_THROW(run(vazad.generate("i", "s", "u", false)), std::runtime_error);
}

}  // namespace
}  // namespace brolt
