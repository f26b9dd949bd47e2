// The client's requests to the chat endpoint: preparing a POST (token, headers, JSON body),
// executing it (status check, body decoded to UTF-8), and the streamed variant, which hands a
// prepared request to an event source and starts the pump.

#include <boost/asio/use_awaitable.hpp>

#include "charset.hpp"
#include "gigachat/chat.hpp"
#include "gigachat/client.hpp"
#include "log.hpp"
#include "pump.hpp"
#include "text/size.hpp"

namespace gigachat {

namespace asio = boost::asio;

// Takes the config and the HTTP options by value and moves them in; the two with_config overloads
// below are the only callers shown.
Client::Client(GigaChatConfig config, net::Options http)
    : config_(std::move(config)), http_(std::move(http)) {}

Client Client::with_config(GigaChatConfig config) {
  // A default-constructed net::Options stands in when the caller gives none.
  return Client(std::move(config), net::Options{});
}

Client Client::with_config(GigaChatConfig config, net::Options http) {
  return Client(std::move(config), std::move(http));
}

// Callable only on an rvalue: the client is moved into the Chat, so the object it was called on
// must not be used afterwards.
Chat Client::chat() && { return Chat(std::move(*this)); }

net::Request Client::chat_request(std::string path, std::string body,
                                  std::string_view access_token) const {
  net::Request request;
  request.method = "POST";
  // The URL is a plain concatenation: no slash is added or removed between the base and `path`.
  request.url = config_.api_base_url + path;
  request.headers.push_back(
      {"Authorization", "Bearer " + std::string(access_token), net::Sensitive::yes});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  return request;
}

asio::awaitable<Result<net::Request>> Client::prepare(std::string path, std::string body) {
  // The token is obtained before anything is built; a token failure is returned unchanged and no
  // request is made.
  auto token = co_await get_access_token();
  if (!token) co_return token.error();
  co_return chat_request(std::move(path), std::move(body), token->access_token);
}

// Example: status 500 with url "U" gives " (status 500 <reason phrase>, url U)"; an empty url
// drops the ", url" part.
std::string Client::answer_note(unsigned status, std::string_view url) {
  std::string note =
      " (status " + std::to_string(status) + " " + std::string(net::reason_phrase(status));
  if (!url.empty()) note += ", url " + std::string(url);
  return note + ")";
}

// Both the client and the request are taken by value, so the options it sends with stay owned by
// the coroutine frame across its suspensions.
asio::awaitable<Result<Client::Answer>> Client::execute_text(Client client, net::Request request) {
  auto response = co_await net::send(std::move(request), client.http_);
  if (!response) co_return GigaChatError::http(response.error().to_string());
  const unsigned status = response->status();
  // An error status is rejected before the body is read, so the body of a refused request is never
  // decoded or logged.
  if (net::is_error(status)) {
    std::string text =
        "Error execute request: " + net::status_error(response->url(), status).to_string();
    log::client()->error("{}", text);
    co_return GigaChatError::http(std::move(text));
  }
  auto body = co_await response->read_all();
  // A failed read is annotated with the status only; the url is passed empty.
  if (!body) co_return GigaChatError::http(body.error().to_string() + answer_note(status, ""));
  // The decoded text is bounded as the body is: a body in another charset may grow threefold.
  auto text = decode_body(std::move(*body), response->header("Content-Type"), net::max_whole_body);
  // The only decode failure reported is the size limit; the error itself carries the response url
  // while the note omits it.
  if (!text)
    co_return GigaChatError::http(
        net::Error{net::ErrorKind::body, response->url(), 0,
                   "body larger than " + text::size_words(net::max_whole_body) + " once decoded"}
            .to_string() +
        answer_note(status, ""));
  log::client()->debug("response:\n{}", *text);
  co_return Answer{std::move(*text), status, response->url()};
}

asio::awaitable<Result<ChatCompletionStream>> Client::post_stream(
    std::string path, const ChatCompletionRequest& request) && {
  // The request is serialized to JSON here, before the client is moved into the coroutine that
  // awaits the token.
  return post_stream_impl(std::move(*this), std::move(path), to_json(request));
}

asio::awaitable<Result<ChatCompletionStream>> Client::post_stream_impl(Client client,
                                                                       std::string path,
                                                                       std::string body) {
  auto request = co_await client.prepare(std::move(path), std::move(body));
  if (!request) co_return request.error();
  // The request is checked before an EventSource is built, so a malformed request surfaces as an
  // HTTP error from this call rather than through the stream.
  if (auto valid = net::validate(*request); !valid)
    co_return GigaChatError::http(valid.error().to_string());
  net::sse::EventSource source(std::move(*request), client.http_);
  co_return co_await std::move(client).stream(std::move(source));
}

asio::awaitable<ChatCompletionStream> Client::stream(net::sse::EventSource source) && {
  // Not a coroutine: it returns start_pump's awaitable, so the pump's strand comes from the
  // executor of whoever awaits the result.
  return start_pump(std::move(source));
}

}  // namespace gigachat
