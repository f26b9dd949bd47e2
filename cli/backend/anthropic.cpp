// The Messages API back end. The library builds and checks the request and reads what comes back
// (its messages with the key redacted and the server's words made safe); the exchange sends the
// request, reads a refused status's body for the server's message, reads a whole answer at once
// or pumps a stream's pieces through the event reader into the sink. The log
// (anthropic::messages, debug) holds the request without its headers, the answer's status and
// body with the key redacted, and why the answer stopped when it hit max_tokens.

#include "backend/anthropic.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "anthropic/events.hpp"
#include "anthropic/reply.hpp"
#include "anthropic/request.hpp"
#include "backend/exchange.hpp"
#include "backend/http.hpp"
#include "fatal.hpp"
#include "options/options.hpp"
#include "services/anthropic.hpp"
#include "text/shown.hpp"

namespace brolt {
namespace {

static_assert(LLMStrategy<AnthropicStrategy>);

AnswerFailure failure(const anthropic::Error& error) {
  return {AnswerFailure::Kind::fatal, error.to_string()};
}

/// A failure of the network, as a message shows it (a proxy's or a peer's words included).
AnswerFailure lost(const net::Error& error, bool reading) {
  std::string message = reading ? "Failed to read response: " : "";
  message += text::shown(error.to_string());
  return failure({anthropic::Error::Kind::answer, std::move(message)});
}

/// How the exchange speaks for the Messages API; the refused status is read by the library with
/// the cast's secrets.
Voice voice(std::vector<std::string> secrets) {
  return Voice{
      "Anthropic", "message_stop", anthropic_logger, lost,
      [secrets = std::move(secrets)](const net::Response& response, std::string_view body) {
        return failure(
            anthropic::status_error(response.status(), response.reason(), body, secrets));
      }};
}

void log_stop(const Exchange& exchange, const std::optional<std::string>& reason) {
  if (reason && *reason == "max_tokens")
    exchange.debug([] { return "the answer stopped at max_tokens (anthropic.max_tokens)"; });
}

anthropic::Mode mode_of(bool stream) {
  return stream ? anthropic::Mode::stream : anthropic::Mode::whole;
}

/// The event stream as the exchange reads it: the library's EventReader, its steps as the
/// exchange takes them.
class Events {
 public:
  Events(const Exchange& exchange, std::vector<std::string> secrets)
      : exchange_(exchange), reader_(std::move(secrets)) {}

  void feed(std::string_view piece) { reader_.feed(piece); }
  void finish() { reader_.finish(); }
  void broken(const net::Error& error) { failure_ = lost(error, true); }

  StreamStep next(text::Out text) {
    if (failure_) return StreamStep::failing(*failure_);
    anthropic::Step step = reader_.next(text);
    switch (step.kind) {
      case anthropic::Step::Kind::more:
        return StreamStep::more();
      case anthropic::Step::Kind::note:
        return StreamStep::noted(std::move(step.note));
      case anthropic::Step::Kind::end:
        if (reader_.end_seen()) {
          exchange_.debug([&] {
            return "stream: the answer is complete after " + std::to_string(reader_.events()) +
                   " events";
          });
          log_stop(exchange_, reader_.stop_reason());
        }
        return StreamStep::ended(reader_.end_seen());
      case anthropic::Step::Kind::failed:
        break;
    }
    return StreamStep::failing(failure(step.error));
  }

 private:
  const Exchange& exchange_;
  anthropic::EventReader reader_;
  std::optional<AnswerFailure> failure_;
};

static_assert(StreamReading<Events>);

}  // namespace

std::vector<net::Request> AnthropicStrategy::requests() const {
  auto prepared = anthropic::messages_request(
      settings, cast.system_prompt, user_text(cast.input, cast.user_prompt), mode_of(cast.stream));
  if (!prepared) throw Fatal(prepared.error().to_string());
  std::vector<net::Request> out;
  out.push_back(std::move(prepared->request));
  return out;
}

boost::asio::awaitable<Outcome> AnthropicStrategy::generate_whole(AnswerSink& sink) {
  auto prepared = anthropic::messages_request(settings, cast.system_prompt,
                                              user_text(std::move(cast.input), cast.user_prompt),
                                              anthropic::Mode::whole);
  if (!prepared) co_return sink.end(failure(prepared.error()));
  const std::vector<std::string> secrets = prepared->secrets;
  Exchange exchange(http, voice(secrets));
  auto response = co_await exchange.post(std::move(prepared->request));
  if (!response) co_return sink.end(std::move(response.error()));
  auto body = co_await exchange.whole_body(*response);
  if (!body) co_return sink.end(lost(body.error(), true));
  auto message = anthropic::read_message(*body, secrets);
  if (!message) co_return sink.end(failure(message.error()));
  log_stop(exchange, message->stop_reason);
  sink.whole(message->text);
  co_return sink.end(exchange.voice().ending(true));
}

boost::asio::awaitable<Outcome> AnthropicStrategy::generate_streamed(AnswerSink& sink) {
  auto prepared = anthropic::messages_request(settings, cast.system_prompt,
                                              user_text(std::move(cast.input), cast.user_prompt),
                                              anthropic::Mode::stream);
  if (!prepared) co_return sink.end(failure(prepared.error()));
  Exchange exchange(http, voice(prepared->secrets));
  auto response = co_await exchange.post(std::move(prepared->request));
  if (!response) co_return sink.end(std::move(response.error()));
  exchange.log_stream(*response);
  Events events(exchange, std::move(prepared->secrets));
  co_return co_await exchange.pump(*response, events, sink);
}

namespace {

/// The standard options the Messages API takes: temperature only up to 1, stop as stop_sequences;
/// no seed.
constexpr options::Wire anthropic_wires[] = {
    {"temperature", "temperature", 1.0},
    {"top_p", "top_p"},
    {"max_tokens", "max_tokens"},
    {"stop", "stop_sequences"},
};

}  // namespace

const options::BackEndOptions anthropic_options{"Anthropic", "anthropic.", anthropic_wires};

std::optional<Plan> make_anthropic(const Config& settings, CastRecord record) {
  anthropic::Settings wire;
  wire.api_url = anthropic_api_url(settings);
  wire.api_key = anthropic_api_key(settings).value_or(std::string());
  wire.model = record.model;  // as it is: slashes, colons and all
  wire.max_tokens = anthropic_max_tokens(settings);
  wire.given = std::move(record.options);
  const bool stream = record.stream;
  return Plan(AnthropicStrategy{std::move(wire), http_options(settings), std::move(record)},
              stream);
}

}  // namespace brolt
