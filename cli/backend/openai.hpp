#pragma once
// The chat-completions back end: one POST to "<api_url>/chat/completions" per cast, the answer
// printed whole or written as it streams in. The protocol is the openai library's (which does no
// I/O); this is the adapter between it, the exchange, the settings and the cast.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <vector>

#include "backend/cast_record.hpp"
#include "backend/plan.hpp"
#include "backend/sink.hpp"
#include "net/http.hpp"
#include "openai/config.hpp"
#include "options/options.hpp"
#include "outcome.hpp"

namespace brolt {

struct Config;

/// The generation options a chat-completions server takes: members of the request body.
extern const options::BackEndOptions openai_options;

struct OpenAIStrategy {
  openai::Config client;  ///< the base URL, the key (if any), the model, the options
  net::Options http;      ///< the CA file, the time limits (backend/http.hpp)
  CastRecord cast;

  /// The one request a generation sends, without sending it. A base URL or a key that cannot be
  /// used → Fatal.
  std::vector<net::Request> requests() const;
  /// The HTTP settings of the request: the CA file, the time limits; proxies from the
  /// environment.
  net::Options http_options() const { return http; }

  /// Asks for the whole answer and hands its text to the sink as a whole answer. A failure (not
  /// sent, a status outside 2xx, not a chat completion, the server's error) or a refusal ends
  /// the answer as a fatal failure with the library's text.
  boost::asio::awaitable<Outcome> generate_whole(AnswerSink& sink);
  /// Asks for a streamed answer and hands on its text as it arrives, one flush per network read;
  /// a chunk that cannot be read is a note on standard error; failures as for generate_whole(), the
  /// text already written staying.
  boost::asio::awaitable<Outcome> generate_streamed(AnswerSink& sink);
};

/// The factory of the back-end table. The settings never lack this back end's configuration:
/// the base URL has a default and the key is optional.
std::optional<Plan> make_openai(const Config& settings, CastRecord record);

}  // namespace brolt
