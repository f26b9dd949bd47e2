#pragma once
// The chat handle: one completion, whole or streamed, over the client it owns.

#include <boost/asio/awaitable.hpp>

#include <string_view>
#include <vector>

#include "gigachat/api.hpp"
#include "gigachat/client.hpp"
#include "gigachat/errors.hpp"
#include "gigachat/stream.hpp"

namespace gigachat {

class Chat {
 public:
  explicit Chat(Client client) : client_(std::move(client)) {}

  /// Posts `request` to "/chat/completions" and reads the whole answer. Consumes the chat.
  boost::asio::awaitable<Result<ChatCompletionResponse>> completion(
      ChatCompletionRequest request) &&;
  /// Posts `request` (its `stream` must be true, else InvalidArgument) and returns the stream of
  /// chunks at once; failures after that arrive as StreamError items. Consumes the chat.
  boost::asio::awaitable<Result<ChatCompletionStream>> completion_stream(
      ChatCompletionRequest request) &&;

  /// The HTTP requests that completion() — or completion_stream(), when `request.stream` is
  /// true — would send, in order, without sending anything: the token request unless the client
  /// holds a valid token, then the chat request. An access token not yet fetched is written as
  /// `token_stand_in`. Fails as those calls would before sending.
  Result<std::vector<net::Request>> requests(const ChatCompletionRequest& request,
                                             std::string_view token_stand_in) const;

 private:
  static boost::asio::awaitable<Result<ChatCompletionResponse>> completion_impl(
      Client client, ChatCompletionRequest request);
  static boost::asio::awaitable<Result<ChatCompletionStream>> completion_stream_impl(
      Client client, ChatCompletionRequest request);

  Client client_;
};

}  // namespace gigachat
