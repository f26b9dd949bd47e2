// The GigaChat back end. Each cast builds its own library configuration, session, messages and
// request, so each fetches its own access token; nothing outlives the cast. The library builds
// the requests and reads the answers; the exchange sends them; this adapter says which, in which
// order, and writes the library's log records (gigachat::chat, gigachat::client).
//
// The whole answer is handed to the sink line by line as it is checked, so the lines before a
// fault are out when the fault ends the program. The streamed answer is handed on one choice's
// text at a time, in arrival order, and the sink is flushed before each network read; error items
// are reported on standard error and the stream goes on. A stream that ended on a failure
// (refused, broken, closed without the end marker) has said so in its last item: such an answer
// is missing or cut short, and the cast must not look like a success.

#include "backend/gigachat.hpp"

#include <spdlog/spdlog.h>

#include <utility>

#include "backend/exchange.hpp"
#include "backend/http.hpp"
#include "fatal.hpp"
#include "gigachat/loggers.hpp"
#include "gigachat/session.hpp"
#include "gigachat/stream.hpp"
#include "logging.hpp"
#include "settings/config.hpp"

namespace brolt {
namespace {

using gigachat::ChatMessage;
using gigachat::ChatMessageBuilder;
using gigachat::GigaChatError;
using gigachat::Role;

static_assert(LLMStrategy<GigaChatStrategy>);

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

AnswerFailure fatal(const GigaChatError& error) {
  return {AnswerFailure::Kind::fatal, error.debug_string()};
}

/// The library's log records, each on its target; nothing is built when the log is off.
struct Log {
  std::shared_ptr<spdlog::logger> client = logger(gigachat::client_logger);
  std::shared_ptr<spdlog::logger> chat = logger(gigachat::chat_logger);

  template <class Words>
  static void debug(const std::shared_ptr<spdlog::logger>& to, Words words) {
    if (to && to->should_log(spdlog::level::debug)) to->debug("{}", words());
  }
  void client_error(std::string_view message) const {
    if (client) client->error("{}", message);
  }
};

/// How the exchange speaks for GigaChat. Its records are the adapter's (Log): the exchange keeps
/// none. Whatever goes wrong is worded by the library's errors, so the exchange's own wording is
/// never asked for.
Voice voice() {
  return Voice{
      "GigaChat",
      "data: [DONE]",
      {},
      [](const net::Error& error, bool) { return fatal(GigaChatError::http(error.to_string())); },
      [](const net::Response& response, std::string_view) {
        return fatal(gigachat::refused(response.url(), response.status()));
      }};
}

/// The session's access token: the cached one while it is valid, else a fresh one from the
/// token endpoint.
boost::asio::awaitable<gigachat::Result<std::string>> access_token(Exchange& exchange,
                                                                   gigachat::Session& session,
                                                                   const Log& log) {
  auto valid = session.holds_valid_token();
  if (!valid) co_return valid.error();
  if (*valid) co_return session.cached_token()->access_token;
  auto request = session.token_request();
  if (!request) co_return request.error();
  auto response = co_await exchange.send(std::move(*request));
  if (!response) co_return GigaChatError::http(response.error().to_string());
  const unsigned status = response->status();
  auto body = co_await exchange.whole_body(*response);
  if (!body)
    co_return GigaChatError::http(body.error().to_string() + gigachat::answer_note(status, ""));
  auto token = session.take_token(status, response->url(), *body);
  if (!token) {
    // A refusal the service worded: logged with the status and where it came from.
    if (net::is_error(status) && token.error().message.starts_with("Error getting access token"))
      log.client_error("Error getting access token: " +
                       net::status_error(response->url(), status).to_string());
    co_return token.error();
  }
  co_return std::move(token->access_token);
}

/// The chat request of `request`, with a fresh or cached token; logged first, as it is sent.
boost::asio::awaitable<gigachat::Result<net::Request>> chat_request(
    Exchange& exchange, gigachat::Session& session, const gigachat::ChatCompletionRequest& request,
    const Log& log) {
  Log::debug(log.chat, [&] { return "request:\n" + to_json(request, gigachat::Layout::indented); });
  auto token = co_await access_token(exchange, session, log);
  if (!token) co_return token.error();
  co_return session.chat_request(gigachat::chat_path, to_json(request), *token);
}

/// The stream of chunks as the exchange reads it: the library's ChunkStream, each chunk's texts
/// appended, each error item a note, the failure that ends it already told by its item.
class Chunks {
 public:
  explicit Chunks(const Log& log) : log_(log) {}

  void feed(std::string_view piece) { stream_.feed(piece); }
  void finish() { stream_.finish(); }
  void broken(const net::Error& error) { stream_.broken(error.to_string()); }

  StreamStep next(text::Out text) {
    while (stream_.next(item_)) {
      if (!item_) {
        if (stream_.failed()) log_.client_error("Error getting event: " + item_.error().message);
        return StreamStep::noted(item_.error().debug_string());
      }
      for (const gigachat::ChatStreamChoice& choice : item_->choices) text(choice.delta.content);
    }
    if (!stream_.over()) return StreamStep::more();
    if (stream_.failed()) return StreamStep::failing({AnswerFailure::Kind::reported, {}});
    return StreamStep::ended(stream_.completed());
  }

 private:
  const Log& log_;
  gigachat::ChunkStream stream_;
  gigachat::ChunkStream::Item item_;
};

static_assert(StreamReading<Chunks>);

constexpr options::Wire giga_wires[] = {
    {"temperature", "temperature"},
    {"top_p", "top_p"},
    {"max_tokens", "max_tokens"},
};

}  // namespace

const options::BackEndOptions gigachat_options{"GigaChat", "giga.", giga_wires};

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
  const auto session = gigachat::Session::with_config(library_config());
  auto messages = giga_messages(cast.input, cast.system_prompt, cast.user_prompt);
  auto planned =
      session.requests(request(std::move(messages), cast.stream, cast.options), "<redacted>");
  if (!planned) throw Fatal(planned.error().debug_string());
  return std::move(*planned);
}

gigachat::ChatCompletionRequest GigaChatStrategy::request(std::vector<ChatMessage> messages,
                                                          bool stream,
                                                          std::vector<text::json::Member> given) {
  gigachat::ChatCompletionRequestBuilder builder;
  builder.model(std::string(giga_model)).messages(std::move(messages));
  if (stream) builder.stream(true);
  gigachat::ChatCompletionRequest built = builder.build();
  built.given = std::move(given);
  return built;
}

boost::asio::awaitable<Outcome> GigaChatStrategy::generate_whole(AnswerSink& sink) {
  const Log log;
  Exchange exchange(http_options(), voice());
  auto session = gigachat::Session::with_config(library_config());
  auto messages =
      giga_messages(std::move(cast.input), std::move(cast.system_prompt), cast.user_prompt);
  const ChatMessage sent = messages.back();
  auto chat = co_await chat_request(
      exchange, session, request(std::move(messages), false, std::move(cast.options)), log);
  if (!chat) co_return sink.end(fatal(chat.error()));
  auto response = co_await exchange.send(std::move(*chat));
  if (!response) co_return sink.end(exchange.voice().lost(response.error(), false));
  const unsigned status = response->status();
  if (net::is_error(status)) {
    AnswerFailure refused = exchange.voice().refused(*response, {});
    log.client_error(gigachat::refused(response->url(), status).message);
    co_return sink.end(std::move(refused));
  }
  auto body = co_await exchange.whole_body(*response);
  if (!body)
    co_return sink.end(
        fatal(GigaChatError::http(body.error().to_string() + gigachat::answer_note(status, ""))));
  auto text = gigachat::decode_answer(std::move(*body), response->header("Content-Type"), status,
                                      response->url());
  if (auto why = gigachat::take_converter_failure())
    log.client_error("Error loading the character converters (the body is read as UTF-8): " + *why);
  if (!text) co_return sink.end(fatal(text.error()));
  Log::debug(log.client, [&] { return "response:\n" + *text; });
  auto answer = gigachat::read_completion(*text, status, response->url());
  if (!answer) co_return sink.end(fatal(answer.error()));

  sink.add("Used tokens: " + std::to_string(answer->usage.total_tokens) + "\n");
  if (answer->choices.empty())
    co_return sink.end(AnswerFailure{AnswerFailure::Kind::fatal, "The answer holds no choices"});
  sink.add(line(*sent.role, sent.content));
  const ChatMessage& reply = answer->choices.front().message;
  if (!reply.role)
    co_return sink.end(
        AnswerFailure{AnswerFailure::Kind::fatal, "The answer's message has no role"});
  sink.add(std::string(gigachat::display_name(*reply.role)) + ": ");
  sink.whole(reply.content);
  co_return sink.end(exchange.voice().ending(true));
}

boost::asio::awaitable<Outcome> GigaChatStrategy::generate_streamed(AnswerSink& sink) {
  const Log log;
  Exchange exchange(http_options(), voice());
  auto session = gigachat::Session::with_config(library_config());
  auto messages =
      giga_messages(std::move(cast.input), std::move(cast.system_prompt), cast.user_prompt);
  auto chat = co_await chat_request(
      exchange, session, request(std::move(messages), true, std::move(cast.options)), log);
  if (!chat) co_return sink.end(fatal(chat.error()));
  // A request that cannot be sent is refused before the stream is made.
  if (auto valid = net::validate(*chat); !valid)
    co_return sink.end(fatal(GigaChatError::http(valid.error().to_string())));

  // From here on, a failure is the stream's: its item on standard error, and the answer missing.
  const auto failed = [&](std::string why) {
    log.client_error("Error getting event: " + why);
    sink.note(GigaChatError::stream(std::move(why)).debug_string());
    return sink.end(AnswerFailure{AnswerFailure::Kind::reported, {}});
  };
  auto response = co_await exchange.send(gigachat::event_stream_request(std::move(*chat)));
  if (!response) co_return failed(response.error().to_string());
  if (auto refusal = gigachat::stream_refusal(response->status(), response->url(),
                                              response->header("Content-Type")))
    co_return failed(std::move(*refusal));
  Chunks chunks(log);
  co_return co_await exchange.pump(*response, chunks, sink);
}

std::optional<Plan> make_gigachat(const Config& settings, CastRecord record) {
  if (!settings.giga || !settings.giga->auth_token) return std::nullopt;
  const GigaChatSettings& giga = *settings.giga;
  const bool stream = record.stream;
  return Plan(GigaChatStrategy{*giga.auth_token, giga.scope, giga.auth_url, giga.api_base_url,
                               http_options(settings), std::move(record)},
              stream);
}

}  // namespace brolt
