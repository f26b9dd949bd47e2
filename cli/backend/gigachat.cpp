// The GigaChat back end. Each cast builds its own library configuration, client, messages and
// request, so each fetches its own access token; nothing outlives the cast.
//
// The whole answer is handed to the sink line by line as it is checked, so the lines before a
// fault are out when the fault ends the program. The streamed answer is handed on one choice's
// text at a time, in arrival order, and the sink is flushed whenever the stream has nothing more
// at hand; error items are reported on standard error and the stream goes on. Whether the stream
// ended on a failure (refused, broken, closed without the end marker) is asked of the stream once
// it is over: such an answer is missing or cut short, and the cast must not look like a success.

#include "backend/gigachat.hpp"

#include <utility>

#include "backend/http.hpp"
#include "fatal.hpp"
#include "gigachat/chat.hpp"
#include "gigachat/client.hpp"
#include "settings/config.hpp"

namespace brolt {
namespace {

using gigachat::ChatMessage;
using gigachat::ChatMessageBuilder;
using gigachat::Role;

ChatMessage message(Role role, std::string content) {
  return ChatMessageBuilder().role(role).content(std::move(content)).build().value();
}

/// "<Role>: <content>\n".
std::string line(Role role, std::string_view content) {
  std::string out(gigachat::display_name(role));
  out += ": ";
  out += content;
  out += '\n';
  return out;
}

AnswerFailure fatal(std::string message) {
  return {AnswerFailure::Kind::fatal, std::move(message)};
}

/// What marks the end of a complete answer: a whole body read, or "[DONE]" in a stream.
Ending ending(bool seen) { return Ending{"GigaChat", "data: [DONE]", seen}; }

}  // namespace

std::vector<ChatMessage> giga_messages(std::string input, std::string system_prompt,
                                       std::string_view user_prompt) {
  std::vector<ChatMessage> messages;
  if (!system_prompt.empty()) messages.push_back(message(Role::System, std::move(system_prompt)));
  messages.push_back(message(Role::User, user_text(std::move(input), user_prompt)));
  return messages;
}

gigachat::GigaChatConfig GigaChatStrategy::library_config() const {
  gigachat::GigaChatConfigBuilder builder;
  builder.auth_token(auth_token);
  if (scope) builder.scope(*scope);
  if (auth_url) builder.auth_url(*auth_url);
  if (api_base_url) builder.api_base_url(*api_base_url);
  return builder.build();
}

std::vector<net::Request> GigaChatStrategy::requests() const {
  const auto chat = gigachat::Client::with_config(library_config(), http_options()).chat();
  auto messages = giga_messages(cast.input, cast.system_prompt, cast.user_prompt);
  auto planned = chat.requests(request(std::move(messages), cast.stream), "<redacted>");
  if (!planned) throw Fatal(planned.error().debug_string());
  return std::move(*planned);
}

gigachat::ChatCompletionRequest GigaChatStrategy::request(std::vector<ChatMessage> messages,
                                                          bool stream) {
  gigachat::ChatCompletionRequestBuilder builder;
  builder.model(std::string(giga_model)).messages(std::move(messages));
  if (stream) builder.stream(true);
  return builder.build();
}

boost::asio::awaitable<Outcome> GigaChatStrategy::generate(AnswerSink& sink) {
  auto client = gigachat::Client::with_config(library_config(), http_options());
  auto messages =
      giga_messages(std::move(cast.input), std::move(cast.system_prompt), cast.user_prompt);
  const ChatMessage sent = messages.back();
  auto answer = co_await std::move(client).chat().completion(request(std::move(messages), false));
  if (!answer) co_return sink.end(fatal(answer.error().debug_string()));

  sink.add("Used tokens: " + std::to_string(answer->usage.total_tokens) + "\n");
  if (answer->choices.empty()) co_return sink.end(fatal("The answer holds no choices"));
  sink.add(line(*sent.role, sent.content));
  const ChatMessage& reply = answer->choices.front().message;
  if (!reply.role) co_return sink.end(fatal("The answer's message has no role"));
  sink.add(std::string(gigachat::display_name(*reply.role)) + ": ");
  sink.whole(reply.content);
  co_return sink.end(ending(true));
}

boost::asio::awaitable<Outcome> GigaChatStrategy::agenerate(AnswerSink& sink) {
  auto client = gigachat::Client::with_config(library_config(), http_options());
  auto messages =
      giga_messages(std::move(cast.input), std::move(cast.system_prompt), cast.user_prompt);
  auto stream =
      co_await std::move(client).chat().completion_stream(request(std::move(messages), true));
  if (!stream) co_return sink.end(fatal(stream.error().debug_string()));

  std::vector<gigachat::Result<gigachat::ChatCompletionStreamResponse>> items;
  while (co_await stream->next_batch(items)) {
    for (const auto& item : items) {
      if (!item) {
        sink.note(item.error().debug_string());
        continue;
      }
      for (const gigachat::ChatStreamChoice& choice : item->choices) sink.add(choice.delta.content);
    }
    if (!stream->ready()) sink.flush();
  }
  // A stream that ended on a failure has said so in its last item ("Stream ended" when it was
  // closed before "[DONE]").
  if (stream->failed()) co_return sink.end(AnswerFailure{AnswerFailure::Kind::reported, {}});
  co_return sink.end(ending(stream->completed()));
}

std::optional<Plan> make_gigachat(const Config& settings, CastRecord record) {
  if (!settings.giga || !settings.giga->auth_token) return std::nullopt;
  const GigaSettings& giga = *settings.giga;
  const bool stream = record.stream;
  return Plan(GigaChatStrategy{*giga.auth_token, giga.scope, giga.auth_url, giga.api_base_url,
                               http_options(settings), std::move(record)},
              stream);
}

}  // namespace brolt
