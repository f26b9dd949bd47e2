// The chat-completions back end. The library builds and checks the request, sends it, reads the
// answer and words every failure (the key redacted, the server's words made safe); this adapter
// takes the settings into the library's configuration and hands what comes back to the sink: the
// text of each network read, then a flush before the next; a skipped chunk as a note; the end.

#include "backend/openai.hpp"

#include <string_view>
#include <utility>

#include "backend/http.hpp"
#include "fatal.hpp"
#include "openai/chat.hpp"
#include "openai/request.hpp"
#include "services/openai.hpp"
#include "settings/config.hpp"

namespace brolt {
namespace {

AnswerFailure failure(const openai::Error& error) {
  return {AnswerFailure::Kind::fatal, error.to_string()};
}

/// What marks the end of a complete answer: a whole body read, or in a stream "[DONE]" or a
/// finish_reason.
Ending ending(bool seen) { return Ending{"OpenAI", "a finish_reason or [DONE]", seen}; }

openai::Mode mode_of(const CastRecord& record) {
  return record.stream ? openai::Mode::stream : openai::Mode::whole;
}

constexpr options::Wire openai_wires[] = {
    {"temperature", "temperature"},
    {"top_p", "top_p"},
    {"max_tokens", "max_tokens"},
    {"seed", "seed"},
    {"stop", "stop"},
};

}  // namespace

const options::BackEndOptions openai_options{"OpenAI", "openai.", openai_wires};

std::vector<net::Request> OpenAIStrategy::requests() const {
  auto request = openai::chat_request(client, cast.system_prompt,
                                      user_text(cast.input, cast.user_prompt), mode_of(cast));
  if (!request) throw Fatal(request.error().to_string());
  std::vector<net::Request> out;
  out.push_back(std::move(*request));
  return out;
}

boost::asio::awaitable<Outcome> OpenAIStrategy::generate(AnswerSink& sink) {
  auto done = co_await openai::complete(client, std::move(cast.system_prompt),
                                        user_text(std::move(cast.input), cast.user_prompt),
                                        [&sink](std::string_view text) { sink.whole(text); });
  if (!done) co_return sink.end(failure(done.error()));
  co_return sink.end(ending(true));
}

boost::asio::awaitable<Outcome> OpenAIStrategy::agenerate(AnswerSink& sink) {
  auto stream = co_await openai::open_stream(client, std::move(cast.system_prompt),
                                             user_text(std::move(cast.input), cast.user_prompt));
  if (!stream) co_return sink.end(failure(stream.error()));
  // The texts go to the sink as views of the buffer the chunk was read in.
  auto text = [&sink](std::string_view piece) { sink.add(piece); };
  for (;;) {
    const openai::Step step = co_await stream->next(text);
    switch (step.kind) {
      case openai::Step::Kind::more:
        sink.flush();  // before the next network read
        break;
      case openai::Step::Kind::note:
        sink.note(step.note);
        break;
      case openai::Step::Kind::done:
        co_return sink.end(ending(step.complete));
      case openai::Step::Kind::failed:
        co_return sink.end(failure(step.error));
    }
  }
}

std::optional<Plan> make_openai(const Config& settings, CastRecord record) {
  openai::Config client;
  client.api_url = openai_api_url(settings);
  client.api_key = openai_api_key(settings);
  client.model = std::move(record.model);  // as it is: slashes, colons and all
  client.http = http_options(settings);
  client.given = std::move(record.options);
  const bool stream = record.stream;
  return Plan(OpenAIStrategy{std::move(client), std::move(record)}, stream);
}

}  // namespace brolt
