// The Ollama back end. A cast builds its endpoint from the settings (a bad base URL is fatal
// before anything is sent), writes the request body with the ollama library, sends it through
// net/ with no header of its own, and then either reads the whole body as one record or feeds the
// streamed body to the library's AnswerStream as it arrives. The sink is flushed before each
// network read: the texts of all records one read completed go out in one write. Every failure
// ends the answer as a fatal failure "Ollama error: " and the message, so that a lost answer
// never looks like success; an answer is complete only once a record with "done": true has
// arrived, and the sink says so. The network side is the exchange's (backend/exchange.hpp).

#include "backend/ollama.hpp"

#include <optional>
#include <utility>

#include "backend/exchange.hpp"
#include "backend/http.hpp"
#include "fatal.hpp"
#include "net/http.hpp"
#include "ollama/reply.hpp"
#include "ollama/stream.hpp"
#include "settings/config.hpp"
#include "text/quote.hpp"
#include "text/shown.hpp"
#include "text/size.hpp"

namespace brolt {
namespace {

/// The message may hold the server's words (an error body, its error report): shown as every
/// server text is (secrets redacted, bounded, control characters escaped).
AnswerFailure failure(std::string_view message) {
  return {AnswerFailure::Kind::fatal, "Ollama error: " + text::shown(message)};
}

AnswerFailure failure_to_read(const net::Error& error) {
  return failure("Failed to read response: " + error.to_string());
}

/// How the exchange speaks for Ollama: no log; a refused answer's message is its body, or the
/// status when the body is empty.
Voice voice() {
  return Voice{
      "Ollama",
      "a record with \"done\": true",
      {},
      [](const net::Error& error, bool reading) {
        return reading ? failure_to_read(error) : failure(error.to_string());
      },
      [](const net::Response& response, std::string_view body) {
        if (body.empty())
          return failure(net::status_error(response.url(), response.status()).to_string());
        return failure(body);
      },
  };
}

/// The streamed body as the exchange reads it: each piece fed to the library's AnswerStream
/// when the next text is asked for, its records' texts appended there.
class Records {
 public:
  void feed(std::string_view piece) {
    piece_ = piece;
    fed_ = true;
  }
  void finish() { ended_ = true; }
  void broken(const net::Error& error) { failure_ = failure_to_read(error); }

  StreamStep next(text::Out text) {
    if (failure_) return StreamStep::failing(*failure_);
    using Status = ollama::AnswerStream::Status;
    const auto add = [&text](std::string_view piece) { text(piece); };
    if (fed_) {
      fed_ = false;
      const Status status = stream_.feed(piece_, add);
      if (status == Status::too_long)
        failure_ = failure("Failed to read response: a record longer than " +
                           text::size_words(ollama::NdjsonCutter::max_line));
      else if (status == Status::error)
        failure_ = failure(stream_.message());
      if (failure_) return StreamStep::failing(*failure_);
      return StreamStep::more();
    }
    if (!ended_) return StreamStep::more();
    if (stream_.finish(add) == Status::error) {
      failure_ = failure(stream_.message());
      return StreamStep::failing(*failure_);
    }
    return StreamStep::ended(stream_.done());
  }

 private:
  ollama::AnswerStream stream_;
  std::string_view piece_;  // the piece fed, valid until the exchange reads again
  bool fed_ = false;
  bool ended_ = false;
  std::optional<AnswerFailure> failure_;
};

static_assert(StreamReading<Records>);

constexpr options::Wire ollama_wires[] = {
    {"temperature", "temperature"},
    {"top_p", "top_p"},
    {"max_tokens", "num_predict"},
    {"seed", "seed"},
    {"stop", "stop"},
};

}  // namespace

const options::BackEndOptions ollama_options{"Ollama", "ollama.", ollama_wires};

ollama::Options cast_options() {
  ollama::Options options;
  options.repeat_penalty = 1.5f;
  options.temperature = 0.1f;
  options.top_k = 25;
  options.top_p = 0.25f;
  return options;
}

std::string generate_endpoint(std::string_view api_url, std::uint16_t api_port) {
  auto endpoint = ollama::generate_endpoint(api_url, api_port);
  if (!endpoint)
    throw Fatal(endpoint.error().message + ": ollama.api_url is " + text::quoted(api_url) +
                " (write it with its scheme and host, such as \"http://127.0.0.1\")");
  return std::move(*endpoint);
}

ollama::Request OllamaStrategy::request(CastRecord record) const {
  ollama::Request r;
  r.model = std::move(record.model);
  r.prompt = user_text(std::move(record.input), record.user_prompt);
  r.options = options;
  r.given_options = std::move(record.options);
  r.system = std::move(record.system_prompt);
  r.stream = record.stream;
  return r;
}

net::Request OllamaStrategy::http_request(CastRecord record) const {
  net::Request http;
  http.url = generate_endpoint(api_url, api_port);
  http.headers.push_back({"Content-Type", "application/json"});
  ollama::write_json(http.body, request(std::move(record)));
  return http;
}

std::vector<net::Request> OllamaStrategy::requests() const {
  std::vector<net::Request> out;
  out.push_back(http_request(cast));
  return out;
}

boost::asio::awaitable<Outcome> OllamaStrategy::generate_whole(AnswerSink& sink) {
  cast.stream = false;
  Exchange exchange(http_options(), voice());
  auto response = co_await exchange.post(http_request(std::move(cast)));
  if (!response) co_return sink.end(std::move(response.error()));
  // The body is held once: the reader unescapes the text where it lies, and it is written from
  // there.
  auto body = co_await exchange.whole_body(*response);
  if (!body) co_return sink.end(failure_to_read(body.error()));

  // A body with nothing in it is an answer that never came.
  const Voice& says = exchange.voice();
  if (body->find_first_not_of(" \t\r\n") == std::string::npos)
    co_return sink.end(says.ending(false));
  ollama::ReplyReader reader;
  ollama::Reply reply;
  switch (reader.read_in_place(body->data(), body->size(), reply)) {
    case ollama::ReplyStatus::readable:
      sink.whole(reply.response);
      break;
    case ollama::ReplyStatus::unreadable:
      co_return sink.end(failure("Invalid response: " + reader.message()));
    case ollama::ReplyStatus::error:
      co_return sink.end(failure(reader.message()));
  }
  co_return sink.end(says.ending(reply.done));
}

boost::asio::awaitable<Outcome> OllamaStrategy::generate_streamed(AnswerSink& sink) {
  cast.stream = true;
  Exchange exchange(http_options(), voice());
  auto response = co_await exchange.post(http_request(std::move(cast)));
  if (!response) co_return sink.end(std::move(response.error()));
  Records records;
  co_return co_await exchange.pump(*response, records, sink);
}

std::optional<Plan> make_ollama(const Config& settings, CastRecord record) {
  if (!settings.ollama) return std::nullopt;
  // The model ends at the first line feed of the selector.
  record.model.resize(std::min(record.model.size(), record.model.find('\n')));
  const bool stream = record.stream;
  return Plan(OllamaStrategy{settings.ollama->api_url, settings.ollama->api_port, cast_options(),
                             http_options(settings), std::move(record)},
              stream);
}

}  // namespace brolt
