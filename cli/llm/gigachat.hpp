#pragma once
// The GigaChat back end: one chat completion per operation through the client library, the
// answer printed as three lines with the token count, or written piece by piece as it streams in.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "gigachat/api.hpp"
#include "gigachat/config.hpp"
#include "net/http.hpp"

namespace brolt {

/// The model every request names.
inline constexpr std::string_view giga_model = "GigaChat:latest";

/// The messages sent: a System message with the system prompt when it is not empty, then the
/// User message, whose content is the input alone or the user prompt, a blank line and the input.
std::vector<gigachat::ChatMessage> giga_messages(std::string input, std::string system_prompt,
                                                 std::string_view user_prompt);

/// Thrown by a streamed answer that ended on a failure, once that failure is on standard error:
/// the answer is missing or cut short. The cast turns it into a command error with no message.
struct AnswerCutShort : std::runtime_error {
  AnswerCutShort() : std::runtime_error("The answer was cut short") {}
};

struct GigaChatStrategy {
  std::string auth_token;                   ///< the credential
  std::optional<std::string> scope;         ///< unset: the library's default
  std::optional<std::string> auth_url;      ///< unset: the library's default
  std::optional<std::string> api_base_url;  ///< unset: the library's default
  std::string ca_file;  ///< a PEM bundle trusted on top of the system's roots; empty for none
  std::optional<std::chrono::milliseconds> connect_timeout = {};  ///< unset: no limit
  std::optional<std::chrono::milliseconds> idle_timeout = {};     ///< unset: no limit

  /// The library configuration an operation uses: the credential and the slots that are set.
  gigachat::GigaChatConfig library_config() const;
  /// The HTTP settings of every request: the CA file, the time limits; proxies from the
  /// environment.
  net::Options http_options() const;
  /// The requests a generation would send, in order (the token request, then the chat request
  /// with the access token it has not fetched shown redacted), without sending anything. A
  /// library error → Fatal.
  std::vector<net::Request> requests(std::string input, std::string system_prompt,
                                     std::string user_prompt, bool stream) const;
  /// The request an operation sends; `stream` is written only when true.
  static gigachat::ChatCompletionRequest request(std::vector<gigachat::ChatMessage> messages,
                                                 bool stream);

  /// Asks for the whole answer and prints "Used tokens: N", the User line as sent and the
  /// answer's line. A library error, an answer without choices or a message without a role →
  /// Fatal (after the lines already printed).
  boost::asio::awaitable<void> generate(std::string input, std::string system_prompt,
                                        std::string user_prompt) const;
  /// Asks for a streamed answer and writes each choice's text as it arrives; error items go to
  /// standard error, one line each. A stream that cannot start → Fatal; a stream that ended on a
  /// failure → AnswerCutShort.
  boost::asio::awaitable<void> agenerate(std::string input, std::string system_prompt,
                                         std::string user_prompt) const;
};

}  // namespace brolt
