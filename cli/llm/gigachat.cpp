// The GigaChat back end. Each operation builds its own library configuration, client, messages
// and request, so each fetches its own access token; nothing outlives the operation.
//
// The whole answer is printed line by line as it is checked, so the lines before a fault are
// out when the fault ends the program. The streamed answer is written one choice's text at a
// time, in arrival order; error items are reported on standard error and the stream goes on.
// Whether the stream ended on a failure (refused, broken, closed without the end marker) is
// asked of the stream once it is over: such an answer is missing or cut short, and the cast
// must not look like a success.

#include "llm/gigachat.hpp"

#include <utility>

#include "fatal.hpp"
#include "gigachat/chat.hpp"
#include "gigachat/client.hpp"
#include "output.hpp"

namespace brolt {
namespace {

using gigachat::ChatMessage;
using gigachat::ChatMessageBuilder;
using gigachat::Role;

ChatMessage message(Role role, std::string content) {
  return ChatMessageBuilder().role(role).content(std::move(content)).build().value();
}

std::string user_content(std::string input, std::string_view user_prompt) {
  if (user_prompt.empty()) return input;
  std::string content;
  content.reserve(user_prompt.size() + 2 + input.size());
  content += user_prompt;
  content += "\n\n";
  content += input;
  return content;
}

/// "<Role>: <content>\n".
std::string line(Role role, std::string_view content) {
  std::string out(gigachat::display_name(role));
  out += ": ";
  out += content;
  out += '\n';
  return out;
}

}  // namespace

std::vector<ChatMessage> giga_messages(std::string input, std::string system_prompt,
                                       std::string_view user_prompt) {
  std::vector<ChatMessage> messages;
  if (!system_prompt.empty()) messages.push_back(message(Role::System, std::move(system_prompt)));
  messages.push_back(message(Role::User, user_content(std::move(input), user_prompt)));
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

net::Options GigaChatStrategy::http_options() const {
  net::Options options;
  options.ca_file = ca_file;
  options.connect_timeout = connect_timeout;
  options.idle_timeout = idle_timeout;
  options.connect_limit_name = "net.connect_timeout";
  options.idle_limit_name = "net.idle_timeout";
  return options;
}

std::vector<net::Request> GigaChatStrategy::requests(std::string input, std::string system_prompt,
                                                     std::string user_prompt, bool stream) const {
  const auto chat = gigachat::Client::with_config(library_config(), http_options()).chat();
  auto messages = giga_messages(std::move(input), std::move(system_prompt), user_prompt);
  auto planned = chat.requests(request(std::move(messages), stream), "<redacted>");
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

boost::asio::awaitable<void> GigaChatStrategy::generate(std::string input,
                                                        std::string system_prompt,
                                                        std::string user_prompt) const {
  auto client = gigachat::Client::with_config(library_config(), http_options());
  auto messages = giga_messages(std::move(input), std::move(system_prompt), user_prompt);
  const ChatMessage sent = messages.back();
  auto answer = co_await std::move(client).chat().completion(request(std::move(messages), false));
  if (!answer) throw Fatal(answer.error().debug_string());

  out::write("Used tokens: " + std::to_string(answer->usage.total_tokens) + "\n");
  if (answer->choices.empty()) throw Fatal("The answer holds no choices");
  out::write(line(*sent.role, sent.content));
  const ChatMessage& reply = answer->choices.front().message;
  if (!reply.role) throw Fatal("The answer's message has no role");
  // Written from where it lies: the answer may be large.
  out::write(std::string(gigachat::display_name(*reply.role)) + ": ");
  out::write(reply.content);
  out::write("\n");
}

boost::asio::awaitable<void> GigaChatStrategy::agenerate(std::string input,
                                                         std::string system_prompt,
                                                         std::string user_prompt) const {
  auto client = gigachat::Client::with_config(library_config(), http_options());
  auto messages = giga_messages(std::move(input), std::move(system_prompt), user_prompt);
  auto stream =
      co_await std::move(client).chat().completion_stream(request(std::move(messages), true));
  if (!stream) throw Fatal(stream.error().debug_string());

  // The texts of the chunks that are already waiting go out together in one write (at most
  // about 64 KiB at a time); nothing waits for more to arrive before it is written.
  constexpr std::size_t flush_size = 64 * 1024;
  std::string texts;
  const auto flush = [&texts] {
    if (!texts.empty()) out::write(texts);
    texts.clear();
  };
  std::vector<gigachat::Result<gigachat::ChatCompletionStreamResponse>> items;
  while (co_await stream->next_batch(items)) {
    for (const auto& item : items) {
      if (!item) {
        flush();
        out::error(item.error().debug_string() + "\n");
        continue;
      }
      for (const gigachat::ChatStreamChoice& choice : item->choices) texts += choice.delta.content;
      if (texts.size() >= flush_size) flush();
    }
    if (!stream->ready()) flush();
  }
  flush();
  if (stream->failed()) throw AnswerCutShort();
}

}  // namespace brolt
