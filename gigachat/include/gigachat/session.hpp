#pragma once
// What a conversation with the service is made of, without any I/O: the configuration, the last
// access token obtained and the rule for reusing it, the token request and the reading of its
// answer, the chat request, and the reading of a whole chat answer in whatever character set it
// came. The program sends the requests and hands the answers back.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gigachat/api.hpp"
#include "gigachat/config.hpp"
#include "gigachat/errors.hpp"
#include "net/http.hpp"

namespace gigachat {

/// The path of the chat endpoint, joined to api_base_url as it is.
inline constexpr std::string_view chat_path = "/chat/completions";

class Session {
 public:
  /// The clock consulted by holds_valid_token.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// A session for `config` with no token yet.
  static Session with_config(GigaChatConfig config);

  const GigaChatConfig& config() const noexcept { return config_; }
  /// The last token obtained, if any.
  const std::optional<AccessToken>& cached_token() const noexcept { return cached_token_; }
  /// Replaces the system clock (for tests).
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  /// Whether the cached token may still be used now (now < expires_at, in ms); SystemError when
  /// the clock reads before the epoch.
  Result<bool> holds_valid_token() const;

  /// The token request (POST to auth_url: "RqUID: <fresh UUID>", the form type, "Authorization:
  /// Basic <auth_token>" marked sensitive, the body "scope=" + scope), without sending it; an
  /// HttpError when no credential is configured. The credential joins the secrets that
  /// text::shown() redacts.
  Result<net::Request> token_request() const;
  /// The answer to the token request, its body read whole: a success status gives the token,
  /// which is cached (and kept out of everything shown); "Error getting access token: <the
  /// service's message>" for a refused one (400-599); a body that does not decode is an
  /// HttpError "error decoding response body: …" naming the status and the URL.
  Result<AccessToken> take_token(unsigned status, std::string_view url, std::string& body);

  /// The POST of the JSON `body` to api_base_url + path with "Authorization: Bearer
  /// <access_token>" (marked sensitive) and the JSON type, without sending it.
  net::Request chat_request(std::string_view path, std::string body,
                            std::string_view access_token) const;
  /// The HTTP requests a completion would send, in order, without sending anything: the token
  /// request unless a valid token is cached, then the chat request (asking for an event stream
  /// when `request.stream` is true). An access token not yet fetched is written as
  /// `token_stand_in`.
  Result<std::vector<net::Request>> requests(const ChatCompletionRequest& request,
                                             std::string_view token_stand_in) const;

 private:
  explicit Session(GigaChatConfig config) : config_(std::move(config)) {}

  GigaChatConfig config_;
  std::optional<AccessToken> cached_token_;
  Clock clock_;
};

/// `request` asking for an event stream: "Accept: text/event-stream" added last.
net::Request event_stream_request(net::Request request);

/// " (status 501 Not Implemented, url URL)": what a message about an answer's body that cannot
/// be read adds, so that the answer can be found (no URL: none named).
std::string answer_note(unsigned status, std::string_view url);

/// The error of a chat request refused with a status in 400-599: "Error execute request: <the
/// HTTP status error>"; the body is not read.
GigaChatError refused(std::string_view url, unsigned status);

/// A chat answer's body as UTF-8 text (a byte-order mark, else the Content-Type's charset, else
/// UTF-8; bounded as the body is). Too long once decoded → an HttpError naming the status.
Result<std::string> decode_answer(std::string&& body, std::optional<std::string_view> content_type,
                                  unsigned status, std::string_view url);
/// Why the character converters could not be loaded, given once: after decode_answer() first
/// needed them for a body in another charset and read it as UTF-8 instead. Nothing otherwise.
std::optional<std::string> take_converter_failure();

/// A chat answer's text read as a completion, in place; JSONDeserializationError naming the
/// status and the URL when it does not decode.
Result<ChatCompletionResponse> read_completion(std::string& text, unsigned status,
                                               std::string_view url);

}  // namespace gigachat
