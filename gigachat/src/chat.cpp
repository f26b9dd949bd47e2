// The chat calls: the request is rendered for the debug log only when that level is on, then
// handed to the client's post (whole answer) or post_stream (stream of chunks).

#include "gigachat/chat.hpp"

#include "log.hpp"
#include "net/sse.hpp"

namespace gigachat {

namespace asio = boost::asio;

namespace {

// The indented JSON is built only when the chat logger would keep a debug record, so the rendering
// costs nothing otherwise.
void log_request(const ChatCompletionRequest& request) {
  auto logger = log::chat();
  if (logger->should_log(spdlog::level::debug))
    logger->debug("request:\n{}", to_json(request, Layout::indented));
}

}  // namespace

// Rvalue-qualified: the client is moved into the coroutine, so the returned awaitable owns it and
// the request and does not depend on this Chat staying alive.
asio::awaitable<Result<ChatCompletionResponse>> Chat::completion(ChatCompletionRequest request) && {
  return completion_impl(std::move(client_), std::move(request));
}

asio::awaitable<Result<ChatCompletionStream>> Chat::completion_stream(
    ChatCompletionRequest request) && {
  return completion_stream_impl(std::move(client_), std::move(request));
}

// Mirrors completion without sending anything. A clock error from holds_valid_token is returned
// first. token_stand_in is used only when no valid token is cached, and then the token request is
// put ahead of the chat request.
Result<std::vector<net::Request>> Chat::requests(const ChatCompletionRequest& request,
                                                 std::string_view token_stand_in) const {
  std::vector<net::Request> out;
  auto valid = client_.holds_valid_token();
  if (!valid) return valid.error();
  std::string_view token = token_stand_in;
  if (*valid) {
    token = client_.cached_token()->access_token;
  } else {
    auto token_request = client_.token_request();
    if (!token_request) return token_request.error();
    out.push_back(std::move(*token_request));
  }
  auto chat = client_.chat_request("/chat/completions", to_json(request), token);
  // Only a request whose stream compares equal to true gets the event-stream Accept header; any
  // other value leaves the chat request as it is.
  out.push_back(request.stream == true ? net::sse::event_stream_request(std::move(chat))
                                       : std::move(chat));
  return out;
}

asio::awaitable<Result<ChatCompletionResponse>> Chat::completion_impl(
    Client client, ChatCompletionRequest request) {
  log_request(request);
  co_return co_await std::move(client).post<ChatCompletionResponse>("/chat/completions", request);
}

asio::awaitable<Result<ChatCompletionStream>> Chat::completion_stream_impl(
    Client client, ChatCompletionRequest request) {
  log_request(request);
  // The request is logged before this check, so a refused non-streaming request still appears in
  // the debug log.
  if (request.stream != true)
    co_return GigaChatError::invalid_argument("When stream is false, use Chat::completion");
  co_return co_await std::move(client).post_stream("/chat/completions", request);
}

}  // namespace gigachat
