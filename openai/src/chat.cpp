// The network side. How it works: the request is built and checked before anything is sent, then
// sent through net/. A status outside 2xx has its body read whole for the server's message. A
// whole answer is read into one buffer and read in place; its text is handed out from there. A
// stream's body is read one network piece per call of next(), and the event reader turns each piece
// into text and steps. Every record of the log is written without headers (the key travels only in
// one); the server's words in it are screened by the host's log sink, as every log record is
// (text/shown.hpp). Every message that holds a server's words is made by text::shown(), which
// redacts the key the request kept.

#include "openai/chat.hpp"

#include <spdlog/logger.h>

#include <utility>

#include "log.hpp"
#include "openai/message.hpp"
#include "openai/reply.hpp"
#include "text/quote.hpp"
#include "text/shown.hpp"

namespace openai {
namespace {

std::string key_of(const Config& config) { return config.api_key.value_or(std::string()); }

Error logged(Error error) {
  log::chat()->error("{}", error.to_string());
  return error;
}

/// " (status 200 OK, url URL)": what a message about an answer that cannot be used adds.
std::string answer_note(const net::Response& response) {
  return " (status " + status_line(response.status(), response.reason()) + ", url " +
         response.url() + ")";
}

/// Whether a Content-Type names an event stream (parameters and case aside).
bool is_event_stream(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  constexpr std::string_view wanted = "text/event-stream";
  if (type.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wanted[i]) return false;
  }
  return true;
}

/// Builds and sends the request; an answer outside 2xx becomes the status error.
boost::asio::awaitable<Result<net::Response>> post(const Config& config,
                                                   std::string_view system_prompt,
                                                   std::string_view user_text, Mode mode) {
  const std::string key = key_of(config);
  auto request = chat_request(config, system_prompt, user_text, mode);
  if (!request) co_return logged(request.error());
  const auto logger = log::chat();
  if (logger->should_log(spdlog::level::debug))
    logger->debug("request: {} {}\n{}", request->method, request->url, request->body);
  auto sent = co_await net::send(std::move(*request), config.http);
  if (!sent) co_return logged(Error{Error::Kind::transport, text::shown(sent.error().to_string())});
  net::Response response = std::move(*sent);
  if (net::is_success(response.status())) co_return response;
  auto body = co_await response.read_all();
  if (!body) co_return logged(Error{Error::Kind::transport, text::shown(body.error().to_string())});
  if (logger->should_log(spdlog::level::debug))
    logger->debug("response: {}\n{}", status_line(response.status(), response.reason()), *body);
  co_return logged(status_error(response.status(), response.reason(), *body, key));
}

}  // namespace

boost::asio::awaitable<Result<void>> complete(Config config, std::string system_prompt,
                                              std::string user_text,
                                              std::function<void(std::string_view)> on_text) {
  const std::string key = key_of(config);
  auto sent = co_await post(config, system_prompt, user_text, Mode::whole);
  if (!sent) co_return sent.error();
  net::Response& response = *sent;
  auto body = co_await response.read_all();
  if (!body) co_return logged(Error{Error::Kind::transport, text::shown(body.error().to_string())});
  const auto logger = log::chat();
  if (logger->should_log(spdlog::level::debug))
    logger->debug("response: {}\n{}", status_line(response.status(), response.reason()), *body);

  ReplyReader reader;
  auto reply = reader.read(*body);
  if (!reply) co_return logged(Error{Error::Kind::answer, reply.error() + answer_note(response)});
  switch (reply->kind) {
    case Reply::Kind::content:
      // Written from where the reader left it, and copied only to take the key out.
      if (key.empty() || reply->text.find(key) == std::string_view::npos) {
        on_text(reply->text);
      } else {
        std::string shown;
        text::Redactor redactor(key);
        redactor.feed(reply->text, shown);
        redactor.finish(shown);
        on_text(shown);
      }
      co_return Result<void>();
    case Reply::Kind::refusal:
      co_return logged(Error{Error::Kind::refusal, text::shown(reply->text)});
    case Reply::Kind::error:
      break;
  }
  co_return logged(Error{Error::Kind::server, text::shown(reply->text)});
}

struct Stream::Impl {
  Impl(net::Response r, std::string key) : response(std::move(r)), reader(std::move(key)) {}
  net::Response response;
  EventReader reader;
};

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

boost::asio::awaitable<Step> Stream::next(text::Out text) {
  Impl& impl = *impl_;
  bool read = false;
  for (;;) {
    Step step = impl.reader.next(text);
    if (step.kind == Step::Kind::done) {
      log::chat()->debug("stream: the body ended after {} events, {}", impl.reader.events(),
                         step.complete ? "complete" : "without its end");
      co_return step;
    }
    if (step.kind == Step::Kind::failed) {
      logged(step.error);
      co_return step;
    }
    if (step.kind == Step::Kind::note || read) co_return step;
    auto piece = co_await impl.response.read_some();
    read = true;
    if (!piece) {
      Step failed{Step::Kind::failed,
                  {},
                  Error{Error::Kind::transport, text::shown(piece.error().to_string())}};
      logged(failed.error);
      co_return failed;
    }
    if (piece->empty())
      impl.reader.end();
    else
      impl.reader.feed(*piece);
  }
}

boost::asio::awaitable<Result<Stream>> open_stream(Config config, std::string system_prompt,
                                                   std::string user_text) {
  const std::string key = key_of(config);
  auto sent = co_await post(config, system_prompt, user_text, Mode::stream);
  if (!sent) co_return sent.error();
  net::Response& response = *sent;
  if (const auto type = response.header("Content-Type"); type && !is_event_stream(*type))
    co_return logged(Error{Error::Kind::answer, "the answer is not an event stream: Content-Type " +
                                                    text::quoted(text::redact(*type)) +
                                                    answer_note(response)});
  log::chat()->debug("response: {} (event stream)",
                     status_line(response.status(), response.reason()));
  co_return Stream(std::make_unique<Stream::Impl>(std::move(response), key));
}

}  // namespace openai
