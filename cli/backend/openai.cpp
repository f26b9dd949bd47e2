// The chat-completions back end. The library builds and checks the request and reads what comes
// back, wording every failure (the key redacted, the server's words made safe); the exchange
// sends the request and reads the answer. This adapter says which request and which readers, and
// logs every failure at error level (openai::chat).

#include "backend/openai.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/exchange.hpp"
#include "backend/http.hpp"
#include "fatal.hpp"
#include "openai/answer.hpp"
#include "openai/events.hpp"
#include "openai/loggers.hpp"
#include "openai/reply.hpp"
#include "openai/request.hpp"
#include "services/openai.hpp"
#include "settings/config.hpp"
#include "text/shown.hpp"

namespace brolt {
namespace {

static_assert(LLMStrategy<OpenAIStrategy>);

// Every library error becomes a fatal failure worded by the library's own to_string, so no path in
// this file ever ends an answer as a reported failure.
AnswerFailure failure(const openai::Error& error) {
  return {AnswerFailure::Kind::fatal, error.to_string()};
}

AnswerFailure lost(const net::Error& error) {
  // A transport error from net/ is filed as the library's transport kind, its text passed through
  // text::shown before it becomes part of the message.
  return failure({openai::Error::Kind::transport, text::shown(error.to_string())});
}

/// How the exchange speaks for chat completions: a refused status in the library's words, with
/// the server's message from its body.
Voice voice(std::string key) {
  // In order: the back end's name for messages, the end marker a cut-short answer names, the
  // logger, then the wording of a lost transport (its bool ignored) and of a refused status, which
  // captures the key for status_error.
  return Voice{
      "OpenAI", "a finish_reason or [DONE]", openai::chat_logger,
      [](const net::Error& error, bool) { return lost(error); },
      [key = std::move(key)](const net::Response& response, std::string_view body) {
        return failure(openai::status_error(response.status(), response.reason(), body, key));
      }};
}

/// Ends the answer with `failure`, after its error record.
Outcome fail(const Exchange& exchange, AnswerSink& sink, AnswerFailure failure) {
  // The error is logged before the sink ends the answer, because end throws Fatal for a fatal
  // failure and nothing after it would run.
  exchange.error(failure.message);
  return sink.end(std::move(failure));
}

openai::Mode mode_of(const CastRecord& record) {
  // Used by requests() alone; the two generate methods name their mode directly.
  return record.stream ? openai::Mode::stream : openai::Mode::whole;
}

std::string note_of(const net::Response& response) {
  // The status, reason and URL go with every reading of the body, so the library's messages can
  // say which response they came from.
  return openai::answer_note(response.status(), response.reason(), response.url());
}

/// The event stream as the exchange reads it: the library's EventReader, its steps as the
/// exchange takes them, failures logged.
class Events {
 public:
  Events(const Exchange& exchange, std::string key)
      : exchange_(exchange), reader_(std::move(key)) {}

  void feed(std::string_view piece) { reader_.feed(piece); }
  void finish() { reader_.end(); }
  void broken(const net::Error& error) { failure_ = lost(error); }

  StreamStep next(text::Out text) {
    // A failure recorded by broken() wins over anything the reader still holds, so a lost
    // connection surfaces at the very next step.
    if (failure_) return failed(*failure_);
    openai::Step step = reader_.next(text);
    switch (step.kind) {
      case openai::Step::Kind::more:
        return StreamStep::more();
      case openai::Step::Kind::note:
        return StreamStep::noted(std::move(step.note));
      case openai::Step::Kind::done:
        // The message is built inside the lambda, so only when the debug log is on.
        exchange_.debug([&] {
          return "stream: the body ended after " + std::to_string(reader_.events()) + " events, " +
                 (step.complete ? "complete" : "without its end");
        });
        return StreamStep::ended(step.complete);
      case openai::Step::Kind::failed:
        break;
    }
    // Only the failed kind reaches here, through the break above.
    return failed(failure(step.error));
  }

 private:
  StreamStep failed(AnswerFailure failure) {
    // Because failure_ stays set, later calls fail again; logged_ keeps the error log to a single
    // line however many steps follow.
    if (!logged_) exchange_.error(failure.message);
    logged_ = true;
    return StreamStep::failing(std::move(failure));
  }

  const Exchange& exchange_;
  openai::EventReader reader_;
  std::optional<AnswerFailure> failure_;
  bool logged_ = false;
};

static_assert(StreamReading<Events>);

// Each entry pairs an option's name with the body member it is sent as; here the two agree in
// every entry.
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
  // The dry run has no sink, so a request the library refuses ends the program with Fatal instead.
  if (!request) throw Fatal(request.error().to_string());
  std::vector<net::Request> out;
  out.push_back(std::move(*request));
  return out;
}

boost::asio::awaitable<Outcome> OpenAIStrategy::generate_whole(AnswerSink& sink) {
  // One key serves the voice, the reply reader and the event reader, each of which uses it in
  // wording failures.
  const std::string key = client.api_key.value_or(std::string());
  Exchange exchange(http, voice(key));
  auto request =
      openai::chat_request(client, cast.system_prompt,
                           user_text(std::move(cast.input), cast.user_prompt), openai::Mode::whole);
  if (!request) co_return fail(exchange, sink, failure(request.error()));
  auto response = co_await exchange.post(std::move(*request));
  if (!response) co_return fail(exchange, sink, std::move(response.error()));
  auto body = co_await exchange.whole_body(*response);
  if (!body) co_return fail(exchange, sink, lost(body.error()));
  std::string redacted;
  auto text = openai::read_answer(*body, key, redacted, note_of(*response));
  if (!text) co_return fail(exchange, sink, failure(text.error()));
  sink.whole(*text);
  // A whole body read counts as its end marker, so ending(true) makes the sink give success.
  co_return sink.end(exchange.voice().ending(true));
}

boost::asio::awaitable<Outcome> OpenAIStrategy::generate_streamed(AnswerSink& sink) {
  const std::string key = client.api_key.value_or(std::string());
  Exchange exchange(http, voice(key));
  auto request = openai::chat_request(client, cast.system_prompt,
                                      user_text(std::move(cast.input), cast.user_prompt),
                                      openai::Mode::stream);
  if (!request) co_return fail(exchange, sink, failure(request.error()));
  auto response = co_await exchange.post(std::move(*request));
  if (!response) co_return fail(exchange, sink, std::move(response.error()));
  // The content type is checked before any of the body is read, so a reply that is not an event
  // stream fails in the library's words instead of reaching the reader.
  if (auto stream =
          openai::check_event_stream(response->header("Content-Type"), note_of(*response));
      !stream)
    co_return fail(exchange, sink, failure(stream.error()));
  exchange.log_stream(*response);
  Events events(exchange, key);
  // events lives in this frame and is held by reference while the exchange reads the stream
  // through it.
  co_return co_await exchange.pump(*response, events, sink);
}

std::optional<Plan> make_openai(const Config& settings, CastRecord record) {
  openai::Config client;
  client.api_url = openai_api_url(settings);
  client.api_key = openai_api_key(settings);
  client.model = std::move(record.model);  // as it is: slashes, colons and all
  client.given = std::move(record.options);
  // Read before the record is moved into the strategy, so the flag does not depend on the order
  // the arguments are evaluated in.
  const bool stream = record.stream;
  return Plan(OpenAIStrategy{std::move(client), http_options(settings), std::move(record)}, stream);
}

}  // namespace brolt
