#pragma once
// The Ollama back end: one POST to the server's generate endpoint per cast, the answer printed
// whole or written record by record as it streams in. The wire format is the ollama library's;
// this is the adapter between it, net/ and the cast.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backend/cast_record.hpp"
#include "backend/plan.hpp"
#include "backend/sink.hpp"
#include "net/http.hpp"
#include "ollama/request.hpp"
#include "options/options.hpp"
#include "outcome.hpp"

namespace brolt {

struct Config;

/// The generation options Ollama takes: members of its "options" object.
extern const options::BackEndOptions ollama_options;

/// The options every cast sends: repeat_penalty 1.5, temperature 0.1, top_k 25, top_p 0.25.
ollama::Options cast_options();

/// The generate endpoint of `api_url` and `api_port`. A URL that is not absolute or cannot carry
/// a port → Fatal with the URL parser's description, the key and the value.
std::string generate_endpoint(std::string_view api_url, std::uint16_t api_port);

struct OllamaStrategy {
  std::string api_url;
  std::uint16_t api_port = 0;
  ollama::Options options;
  net::Options http;  ///< the CA file, the time limits (backend/http.hpp)
  CastRecord cast;

  /// The request body for `record`: its model, the prompt (the user's turn), the options, the
  /// system prompt, whether to stream.
  ollama::Request request(CastRecord record) const;
  /// The HTTP request for `record`: the endpoint and the body. A bad base URL → Fatal.
  net::Request http_request(CastRecord record) const;
  /// The HTTP settings of every request.
  net::Options http_options() const { return http; }
  /// The one request a generation sends, without sending it. A bad base URL → Fatal.
  std::vector<net::Request> requests() const;

  /// Asks for the whole answer and hands its text to the sink as a whole answer. Any failure
  /// (not sent, status outside 2xx, body lost, unreadable reply, the server's error) → a fatal
  /// failure "Ollama error: " and the message.
  boost::asio::awaitable<Outcome> generate_whole(AnswerSink& sink);
  /// Asks for a streamed answer and hands on each record's text as it arrives, one flush per
  /// network read; unreadable records are skipped; failures as for generate_whole().
  boost::asio::awaitable<Outcome> generate_streamed(AnswerSink& sink);
};

/// The factory of the back-end table: nullopt without the ollama settings.
std::optional<Plan> make_ollama(const Config& settings, CastRecord record);

}  // namespace brolt
