// The Messages API back end. The library builds and checks the request and reads what comes back
// (its messages with the key redacted and the server's words made safe); this adapter sends the
// request through net/, reads a refused status's body for the server's message, reads a whole
// answer at once or feeds a stream's pieces to the event reader as they arrive, and hands the
// text to the sink, flushing before each network read. The log (anthropic::messages, debug) holds
// the request without its headers, the answer's status and body with the key redacted, and why
// the answer stopped when it hit max_tokens.

#include "backend/anthropic.hpp"

#include <spdlog/spdlog.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "anthropic/events.hpp"
#include "anthropic/reply.hpp"
#include "anthropic/request.hpp"
#include "backend/http.hpp"
#include "fatal.hpp"
#include "options/options.hpp"
#include "services/anthropic.hpp"
#include "text/shown.hpp"

namespace brolt {
namespace {

static_assert(LLMStrategy<AnthropicStrategy>);

using Secrets = std::span<const std::string>;

AnswerFailure failure(const anthropic::Error& error) {
  return {AnswerFailure::Kind::fatal, error.to_string()};
}

/// The end of the answer: "message_stop" for a stream, the body read for a whole answer.
Ending ending(bool seen) { return Ending{"Anthropic", "message_stop", seen}; }

/// A failure of the network, as a message shows it (a proxy's or a peer's words included), after
/// `what` when there is one.
AnswerFailure failure_to(std::string_view what, const net::Error& error, Secrets) {
  std::string message = what.empty() ? std::string() : std::string(what) + ": ";
  message += text::shown(error.to_string());
  return failure({anthropic::Error::Kind::answer, std::move(message)});
}

std::shared_ptr<spdlog::logger> logger() { return spdlog::get(std::string(anthropic_logger)); }

/// Logs at debug level, when the log is on at that level; `words()` is built only then.
template <class Words>
void debug(Words words) {
  if (const auto log = logger(); log && log->should_log(spdlog::level::debug))
    log->debug("{}", words());
}

/// The server's body as the log shows it, by the rule every server text shown follows
/// (text/shown.hpp): the secrets of the cast redacted, at most 64 KiB, control characters escaped.
std::string logged(std::string_view body, Secrets) { return text::shown(body, text::max_logged); }

void log_stop(const std::optional<std::string>& reason) {
  if (reason && *reason == "max_tokens")
    debug([] { return std::string("the answer stopped at max_tokens (anthropic.max_tokens)"); });
}

anthropic::Mode mode_of(bool stream) {
  return stream ? anthropic::Mode::stream : anthropic::Mode::whole;
}

/// Sends the request; one that cannot be sent or a status outside 2xx is a failure.
boost::asio::awaitable<boost::system::result<net::Response, AnswerFailure>> post(
    anthropic::Prepared prepared, const net::Options& options) {
  const Secrets secrets = prepared.secrets;
  debug([&] {
    return "request: " + prepared.request.method + " " + prepared.request.url + "\n" +
           logged(prepared.request.body, secrets);
  });
  auto sent = co_await net::send(std::move(prepared.request), options);
  if (!sent) co_return failure_to({}, sent.error(), secrets);
  net::Response response = std::move(*sent);
  if (net::is_success(response.status())) co_return response;
  auto body = co_await response.read_all();
  if (!body) co_return failure_to("Failed to read response", body.error(), secrets);
  debug([&] {
    return "response: " + std::to_string(response.status()) + "\n" + logged(*body, secrets);
  });
  co_return failure(anthropic::status_error(response.status(), response.reason(), *body, secrets));
}

}  // namespace

std::vector<net::Request> AnthropicStrategy::requests() const {
  auto prepared = anthropic::messages_request(
      settings, cast.system_prompt, user_text(cast.input, cast.user_prompt), mode_of(cast.stream));
  if (!prepared) throw Fatal(prepared.error().to_string());
  std::vector<net::Request> out;
  out.push_back(std::move(prepared->request));
  return out;
}

boost::asio::awaitable<Outcome> AnthropicStrategy::generate(AnswerSink& sink) {
  auto prepared = anthropic::messages_request(settings, cast.system_prompt,
                                              user_text(std::move(cast.input), cast.user_prompt),
                                              anthropic::Mode::whole);
  if (!prepared) co_return sink.end(failure(prepared.error()));
  const std::vector<std::string> secrets = prepared->secrets;
  auto response = co_await post(std::move(*prepared), http);
  if (!response) co_return sink.end(std::move(response.error()));
  auto body = co_await response->read_all();
  if (!body) co_return sink.end(failure_to("Failed to read response", body.error(), secrets));
  debug([&] {
    return "response: " + std::to_string(response->status()) + "\n" + logged(*body, secrets);
  });
  auto message = anthropic::read_message(*body, secrets);
  if (!message) co_return sink.end(failure(message.error()));
  log_stop(message->stop_reason);
  sink.whole(message->text);
  co_return sink.end(ending(true));
}

boost::asio::awaitable<Outcome> AnthropicStrategy::agenerate(AnswerSink& sink) {
  auto prepared = anthropic::messages_request(settings, cast.system_prompt,
                                              user_text(std::move(cast.input), cast.user_prompt),
                                              anthropic::Mode::stream);
  if (!prepared) co_return sink.end(failure(prepared.error()));
  const std::vector<std::string> secrets = prepared->secrets;
  auto response = co_await post(std::move(*prepared), http);
  if (!response) co_return sink.end(std::move(response.error()));
  debug([&] { return "response: " + std::to_string(response->status()) + ", an event stream"; });

  anthropic::EventReader reader(secrets);
  // The texts go to the sink as views of the buffer the event was read in.
  auto text = [&sink](std::string_view piece) { sink.add(piece); };
  for (;;) {
    anthropic::Step step = reader.next(text);
    switch (step.kind) {
      case anthropic::Step::Kind::more: {
        sink.flush();  // before the next network read
        auto piece = co_await response->read_some();
        if (!piece)
          co_return sink.end(failure_to("Failed to read response", piece.error(), secrets));
        if (piece->empty())
          reader.finish();
        else
          reader.feed(*piece);
        break;
      }
      case anthropic::Step::Kind::note:
        sink.note(step.note);
        break;
      case anthropic::Step::Kind::end:
        if (!reader.end_seen()) co_return sink.end(ending(false));
        debug([&] {
          return "stream: the answer is complete after " + std::to_string(reader.events()) +
                 " events";
        });
        log_stop(reader.stop_reason());
        co_return sink.end(ending(true));
      case anthropic::Step::Kind::failed:
        co_return sink.end(failure(step.error));
    }
  }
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
