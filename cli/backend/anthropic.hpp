#pragma once
// The Messages API back end: one POST to "<api_url>/messages" per cast, the answer printed whole
// or written as its events arrive. The wire format is the anthropic library's (which does no
// I/O); this adapter sends its request through net/, feeds it what comes back, and hands the
// answer to the sink.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <vector>

#include "anthropic/settings.hpp"
#include "backend/cast_record.hpp"
#include "backend/plan.hpp"
#include "backend/sink.hpp"
#include "net/http.hpp"
#include "options/options.hpp"
#include "outcome.hpp"

namespace brolt {

/// The generation options the Messages API takes.
extern const options::BackEndOptions anthropic_options;

struct Config;

struct AnthropicStrategy {
  anthropic::Settings settings;  ///< the base URL, the key, the model, max_tokens
  net::Options http;             ///< the CA file, the time limits
  CastRecord cast;

  /// The one request a generation sends, without sending it. A base URL that cannot be used or
  /// no key that can be sent → Fatal.
  std::vector<net::Request> requests() const;
  net::Options http_options() const { return http; }

  /// Asks for the whole answer: the text of its text blocks, as a whole answer. A failure (not
  /// sent, a status outside 2xx, not a message, the server's error) ends the answer as a fatal
  /// failure "Anthropic error: …".
  boost::asio::awaitable<Outcome> generate_whole(AnswerSink& sink);
  /// Asks for an event stream and writes each text delta as it arrives, one flush per network
  /// read; an event that cannot be read is a note on standard error. The answer is complete at
  /// "message_stop"; a stream that ends without it, the server's error event or a failure to read
  /// end it as a fatal failure, the text already written staying.
  boost::asio::awaitable<Outcome> generate_streamed(AnswerSink& sink);
};

/// The factory of the back-end table. The settings never lack this back end's configuration:
/// the base URL and max_tokens have defaults, and a missing key is told when the request is made.
std::optional<Plan> make_anthropic(const Config& settings, CastRecord record);

}  // namespace brolt
