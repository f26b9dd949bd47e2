// The Ollama back end. A cast builds its endpoint from the settings (a bad base URL is fatal
// before anything is sent), writes the request body with the ollama library, sends it through
// net/ with no header of its own, and then either reads the whole body as one record or feeds the
// streamed body to the library's AnswerStream as it arrives. The sink is flushed before each
// network read: the texts of all records one read completed go out in one write. Every failure
// ends the answer as a fatal failure "Ollama error: " and the message, so that a lost answer
// never looks like success; an answer is complete only once a record with "done": true has
// arrived, and the sink says so. Only the start of a refused answer's body is read: a message
// shows at most text::max_shown bytes of it.

#include "backend/ollama.hpp"

#include <utility>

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

/// What marks the end of a complete answer.
Ending ending(bool seen) { return Ending{"Ollama", "a record with \"done\": true", seen}; }

/// The most of a refused answer's body that is read: far more than a message shows.
constexpr std::size_t max_error_body = 64 * 1024;

/// The message may hold the server's words (an error body, its error report): shown as every
/// server text is (secrets redacted, bounded, control characters escaped).
AnswerFailure failure(std::string_view message) {
  return {AnswerFailure::Kind::fatal, "Ollama error: " + text::shown(message)};
}

/// The start of the body, at most max_error_body bytes (and one piece more).
boost::asio::awaitable<net::Result<std::string>> read_start(net::Response& response) {
  std::string body;
  while (body.size() < max_error_body) {
    auto piece = co_await response.read_some();
    if (!piece) co_return piece.error();
    if (piece->empty()) break;
    body.append(piece->substr(0, max_error_body - body.size()));
  }
  co_return body;
}

AnswerFailure failure_to_read(const net::Error& error) {
  return failure("Failed to read response: " + error.to_string());
}

/// Sends the request; a request that cannot be sent or a status outside 2xx is a failure.
boost::asio::awaitable<boost::system::result<net::Response, AnswerFailure>> post(
    net::Request http, net::Options options) {
  auto sent = co_await net::send(std::move(http), options);
  if (!sent) co_return failure(sent.error().to_string());
  net::Response response = std::move(*sent);
  if (!net::is_success(response.status())) {
    auto body = co_await read_start(response);
    if (!body) co_return failure(body.error().to_string());
    if (body->empty())
      co_return failure(net::status_error(response.url(), response.status()).to_string());
    co_return failure(*body);
  }
  co_return response;
}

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

boost::asio::awaitable<Outcome> OllamaStrategy::generate(AnswerSink& sink) {
  cast.stream = false;
  auto response = co_await post(http_request(std::move(cast)), http_options());
  if (!response) co_return sink.end(std::move(response.error()));
  // The body is held once: the reader unescapes the text where it lies, and it is written from
  // there.
  auto body = co_await response->read_all();
  if (!body) co_return sink.end(failure_to_read(body.error()));

  // A body with nothing in it is an answer that never came.
  if (body->find_first_not_of(" \t\r\n") == std::string::npos) co_return sink.end(ending(false));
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
  co_return sink.end(ending(reply.done));
}

boost::asio::awaitable<Outcome> OllamaStrategy::agenerate(AnswerSink& sink) {
  cast.stream = true;
  auto response = co_await post(http_request(std::move(cast)), http_options());
  if (!response) co_return sink.end(std::move(response.error()));
  using Status = ollama::AnswerStream::Status;
  ollama::AnswerStream stream;
  const auto text = [&sink](std::string_view piece) { sink.add(piece); };
  for (;;) {
    auto piece = co_await response->read_some();
    if (!piece) co_return sink.end(failure_to_read(piece.error()));
    if (piece->empty()) break;
    const Status status = stream.feed(*piece, text);
    if (status == Status::too_long)
      co_return sink.end(failure("Failed to read response: a record longer than " +
                                 text::size_words(ollama::NdjsonCutter::max_line)));
    if (status == Status::error) co_return sink.end(failure(stream.message()));
    sink.flush();
  }
  if (stream.finish(text) == Status::error) co_return sink.end(failure(stream.message()));
  co_return sink.end(ending(stream.done()));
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
