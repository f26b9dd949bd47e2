// The exchange. The log's records never hold a header (a key travels only in one); a body is
// shown by the rule of every server text shown (text/shown.hpp): the secrets of the process
// redacted, at most a log record's bound, control characters escaped.

#include "backend/exchange.hpp"

#include <spdlog/spdlog.h>

#include "logging.hpp"
#include "text/shown.hpp"

namespace brolt {

// The logger is looked up once, by the voice's name; an empty name leaves log_ null, so
// debugging() is false and error() writes nothing.
Exchange::Exchange(net::Options http, Voice voice)
    : http_(std::move(http)), voice_(std::move(voice)) {
  if (!voice_.logger.empty()) log_ = logger(voice_.logger);
}

// When this is false, debug() never calls its words, so a request or body is never formatted for a
// log that would drop it.
bool Exchange::debugging() const { return log_ && log_->should_log(spdlog::level::debug); }

// Dereferences log_ unchecked: reached only through debug(), after debugging() has found a logger.
void Exchange::write_debug(std::string_view message) const { log_->debug("{}", message); }

void Exchange::error(std::string_view message) const {
  if (log_) log_->error("{}", message);
}

void Exchange::log_response(const net::Response& response, std::string_view body) const {
  debug([&] {
    return "response: " + net::status_line(response.status(), response.reason()) + "\n" +
           text::shown(body, text::max_logged);
  });
}

void Exchange::log_stream(const net::Response& response) const {
  debug([&] {
    return "response: " + net::status_line(response.status(), response.reason()) +
           ", an event stream";
  });
}

boost::asio::awaitable<net::Result<net::Response>> Exchange::send(net::Request request) {
  debug([&] {
    return "request: " + request.method + " " + request.url + "\n" +
           text::shown(request.body, text::max_logged);
  });
  // The debug words read the request before it is moved into net::send; logging after the move
  // would show an emptied request.
  co_return co_await net::send(std::move(request), http_);
}

boost::asio::awaitable<boost::system::result<net::Response, AnswerFailure>> Exchange::post(
    net::Request request) {
  auto sent = co_await send(std::move(request));
  // false: the request was never sent, as opposed to a body lost while reading.
  if (!sent) co_return voice_.lost(sent.error(), false);
  net::Response response = std::move(*sent);
  // A 2xx response comes back with its body unread, left for whole_body or pump.
  if (net::is_success(response.status())) co_return response;
  auto body = co_await refused_body(response);
  // true: the refusal's body was lost on the way.
  if (!body) co_return voice_.lost(body.error(), true);
  co_return voice_.refused(response, *body);
}

boost::asio::awaitable<net::Result<std::string>> Exchange::refused_body(net::Response& response) {
  auto body = co_await response.read_start(net::max_error_body);
  // Only a body that was read is logged.
  if (body) log_response(response, *body);
  co_return body;
}

boost::asio::awaitable<net::Result<std::string>> Exchange::whole_body(net::Response& response,
                                                                      std::size_t padding) {
  auto body = co_await response.read_all(padding);
  if (body) log_response(response, *body);
  co_return body;
}

}  // namespace brolt
