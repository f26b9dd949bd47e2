#pragma once
// The client: a configuration, HTTP settings and the last access token it obtained. It posts
// records to the chat endpoint, whole or as a stream of server-sent events.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "gigachat/api.hpp"
#include "gigachat/config.hpp"
#include "gigachat/errors.hpp"
#include "gigachat/stream.hpp"
#include "net/http.hpp"
#include "net/sse.hpp"

namespace gigachat {

class Chat;

class Client {
 public:
  /// The clock consulted by get_access_token.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  /// A client for `config`, with an empty token cache, trusting the system's roots. Sends
  /// nothing.
  static Client with_config(GigaChatConfig config);
  /// The same, with HTTP settings (`http.ca_file` adds trust anchors). (An overload, not a
  /// default argument: g++ 12 destroys a defaulted temporary argument of a co_await expression
  /// twice.)
  static Client with_config(GigaChatConfig config, net::Options http);

  const GigaChatConfig& config() const noexcept { return config_; }
  /// The last token obtained, if any.
  const std::optional<AccessToken>& cached_token() const noexcept { return cached_token_; }
  /// Replaces the system clock (for tests).
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  /// The cached token while it is valid (now < expires_at, in ms), else a fresh one, cached on
  /// success; a failed refresh leaves the cache as it was. The client must outlive the call.
  boost::asio::awaitable<Result<AccessToken>> get_access_token();
  /// Makes one token request (POST to auth_url, "scope=" + scope); does not touch the cache.
  boost::asio::awaitable<Result<AccessToken>> retrive_access_token() const;
  /// Whether the cached token may still be used now (now < expires_at, in ms); SystemError when
  /// the clock reads before the epoch.
  Result<bool> holds_valid_token() const;

  /// " (status 501 Not Implemented, url URL)": what a message about an answer's body that cannot
  /// be read adds, so that the answer can be found.
  static std::string answer_note(unsigned status, std::string_view url);

  /// The token request retrive_access_token sends, with a fresh RqUID, without sending it; an
  /// HttpError when no credential is configured.
  Result<net::Request> token_request() const;
  /// The POST of the JSON `body` to api_base_url + path with `access_token`, as post and
  /// post_stream send it (post_stream also asks for an event stream), without sending it.
  net::Request chat_request(std::string path, std::string body,
                            std::string_view access_token) const;

  /// A chat handle that owns this client.
  Chat chat() &&;

  /// Posts `request` as JSON to api_base_url + path with a fresh or cached token and reads the
  /// answer as a `Response`.
  template <class Response, class Request>
  boost::asio::awaitable<Result<Response>> post(std::string path, const Request& request) && {
    return post_impl<Response>(std::move(*this), std::move(path), to_json(request));
  }

  /// Sends a prepared request; a 400-599 status is an HttpError "Error execute request: ...";
  /// otherwise the body, decoded to UTF-8 by its charset, is read as a `Response`.
  template <class Response>
  boost::asio::awaitable<Result<Response>> execute(net::Request request) && {
    return execute_impl<Response>(std::move(*this), std::move(request));
  }

  /// Like post, but asks for a stream: the answer arrives as items of the returned stream.
  boost::asio::awaitable<Result<ChatCompletionStream>> post_stream(
      std::string path, const ChatCompletionRequest& request) &&;

  /// Starts the stream pump on the calling coroutine's executor over `source`. Cannot fail.
  boost::asio::awaitable<ChatCompletionStream> stream(net::sse::EventSource source) &&;

 private:
  Client(GigaChatConfig config, net::Options http);

  /// The POST to api_base_url + path with the token and the JSON body, ready to send.
  boost::asio::awaitable<Result<net::Request>> prepare(std::string path, std::string body);
  /// An answer whose status was accepted: its body decoded to UTF-8 text, where it came from.
  struct Answer {
    std::string text;
    unsigned status = 0;
    std::string url;
  };
  /// Sends and checks the status; the body decoded to UTF-8 text.
  static boost::asio::awaitable<Result<Answer>> execute_text(Client client, net::Request request);
  /// Decodes an answer's text as T, mapping a failure to JSONDeserializationError that names the
  /// answer's status and URL.
  template <class T>
  static Result<T> decode(Answer& answer) {
    auto r = [&answer] {
      if constexpr (std::is_same_v<T, ChatCompletionResponse>)
        return from_json_in_place<T>(answer.text);
      else
        return from_json<T>(answer.text);
    }();
    if (!r) return GigaChatError::json(r.error().message + answer_note(answer.status, answer.url));
    return std::move(*r);
  }

  template <class Response>
  static boost::asio::awaitable<Result<Response>> execute_impl(Client client,
                                                               net::Request request) {
    auto answer = co_await execute_text(std::move(client), std::move(request));
    if (!answer) co_return answer.error();
    co_return decode<Response>(*answer);
  }

  template <class Response>
  static boost::asio::awaitable<Result<Response>> post_impl(Client client, std::string path,
                                                            std::string body) {
    auto request = co_await client.prepare(std::move(path), std::move(body));
    if (!request) co_return request.error();
    co_return co_await std::move(client).template execute<Response>(std::move(*request));
  }

  static boost::asio::awaitable<Result<ChatCompletionStream>> post_stream_impl(Client client,
                                                                               std::string path,
                                                                               std::string body);

  GigaChatConfig config_;
  net::Options http_;
  std::optional<AccessToken> cached_token_;
  Clock clock_;
};

}  // namespace gigachat
