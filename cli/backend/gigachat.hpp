#pragma once
// The GigaChat back end: a token, then one chat completion per cast, the answer printed as three
// lines with the token count, or written piece by piece as it streams in. The wire format is the
// gigachat library's (which does no I/O); the exchange sends its requests.

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/cast_record.hpp"
#include "backend/plan.hpp"
#include "backend/sink.hpp"
#include "gigachat/api.hpp"
#include "gigachat/config.hpp"
#include "net/http.hpp"
#include "options/options.hpp"
#include "outcome.hpp"

namespace brolt {

struct Config;

/// The generation options GigaChat takes: members of the request body.
extern const options::BackEndOptions gigachat_options;

/// The model every request names.
inline constexpr std::string_view giga_model = "GigaChat:latest";

/// The messages sent: a System message with the system prompt when it is not empty, then the
/// User message, whose content is the user's turn (backend/cast_record.hpp).
std::vector<gigachat::ChatMessage> giga_messages(std::string input, std::string system_prompt,
                                                 std::string_view user_prompt);

struct GigaChatStrategy {
  std::string auth_token;                   ///< the credential
  std::optional<std::string> scope;         ///< unset: the library's default
  std::optional<std::string> auth_url;      ///< unset: the library's default
  std::optional<std::string> api_base_url;  ///< unset: the library's default
  net::Options http;                        ///< the CA file, the time limits (backend/http.hpp)
  CastRecord cast;

  /// The library configuration an operation uses: the credential and the slots that are set.
  gigachat::GigaChatConfig library_config() const;
  /// The HTTP settings of every request.
  net::Options http_options() const { return http; }
  /// The requests a generation would send, in order (the token request, then the chat request
  /// with the access token it has not fetched shown redacted), without sending anything. A
  /// library error → Fatal.
  std::vector<net::Request> requests() const;
  /// The request an operation sends; `stream` is written only when true, the generation
  /// options after every other member.
  static gigachat::ChatCompletionRequest request(std::vector<gigachat::ChatMessage> messages,
                                                 bool stream,
                                                 std::vector<text::json::Member> given = {});

  /// Asks for the whole answer and prints "Used tokens: N", the User line as sent and the
  /// answer's line. A library error, an answer without choices or a message without a role → a
  /// fatal failure (after the lines already printed).
  boost::asio::awaitable<Outcome> generate_whole(AnswerSink& sink);
  /// Asks for a streamed answer and hands on each choice's text as it arrives; error items go to
  /// standard error, one line each. A stream that cannot start → a fatal failure; a stream that
  /// ended on a failure (already reported) → a reported failure: the answer is cut short.
  boost::asio::awaitable<Outcome> generate_streamed(AnswerSink& sink);
};

/// The factory of the back-end table: nullopt without a GigaChat credential.
std::optional<Plan> make_gigachat(const Config& settings, CastRecord record);

}  // namespace brolt
