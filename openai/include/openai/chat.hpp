#pragma once
// A chat completion over the network: the whole answer at once, or a stream read as it arrives.
// One request per call; nothing is kept between calls.

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "openai/config.hpp"
#include "openai/errors.hpp"
#include "openai/events.hpp"
#include "openai/request.hpp"
#include "text/out.hpp"

namespace openai {

/// Asks for the whole answer and hands its text (the key redacted) to `on_text`, once, before
/// completing. Fails with: Kind::request before sending; transport (not sent, no answer, body
/// lost); status (outside 2xx, with the server's message); answer (not a chat completion, no
/// choices, no text; the status and URL named); server (an error report with a 2xx status);
/// refusal.
boost::asio::awaitable<Result<void>> complete(Config config, std::string system_prompt,
                                              std::string user_text,
                                              std::function<void(std::string_view)> on_text);

/// A streamed answer being received.
class Stream {
 public:
  Stream(Stream&&) noexcept;
  Stream& operator=(Stream&&) noexcept;
  ~Stream();

  /// Hands `text` the answer's text at hand, reading the network at most once, and says
  /// what stopped it: more (call again), note (show it, call again), done (complete or not) or
  /// failed (transport failures too). After done or failed, nothing more is read.
  boost::asio::awaitable<Step> next(text::Out text);

  struct Impl;
  explicit Stream(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

/// Sends the request for a streamed answer and checks the answer: a 2xx status (else the
/// status error, with the server's message) and, when it says, the type text/event-stream.
/// Fails as complete() does before its body.
boost::asio::awaitable<Result<Stream>> open_stream(Config config, std::string system_prompt,
                                                   std::string user_text);

}  // namespace openai
