// Access tokens: the reuse rule and the token request.
//
// now_ms is computed from the clock's distance to the epoch in 128 bits and compared with the
// cached expires_at as unsigned numbers; a token is reused only while now_ms < expires_at.

#include <boost/asio/use_awaitable.hpp>

#include <chrono>

#include "gigachat/client.hpp"
#include "log.hpp"
#include "text/shown.hpp"
#include "uuid.hpp"

namespace gigachat {

namespace asio = boost::asio;

namespace {

// Seconds times 1000 can exceed 64 bits for a large clock value, but any 64-bit count times 1000
// fits in 128 bits, so now_ms never wraps.
__extension__ using u128 = unsigned __int128;

/// "error decoding response body: <the reader's text> (status N Reason, url URL)".
GigaChatError decode_error(std::string json_text, unsigned status, std::string_view url) {
  // The Error has no URL, so to_string() gives the decode phrase then ": " and the reader's text;
  // answer_note then adds the status and URL.
  return GigaChatError::http(
      net::Error{net::ErrorKind::decode, "", 0, std::move(json_text)}.to_string() +
      Client::answer_note(status, url));
}

}  // namespace

// The injected clock_ wins over the system clock. For instance, 1.5 s after the epoch gives secs =
// 1 and nanos = 500000000, so now_ms = 1000 + 500 = 1500. Without a cached token the answer is
// false.
Result<bool> Client::holds_valid_token() const {
  using namespace std::chrono;
  const auto now = clock_ ? clock_() : system_clock::now();
  const auto since = now.time_since_epoch();
  // A time before the epoch is refused, so a negative count is never converted to the unsigned
  // now_ms.
  if (since < system_clock::duration::zero())
    return GigaChatError::system("second time provided was later than self");
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  const u128 now_ms =
      static_cast<u128>(secs.count()) * 1000u + static_cast<u128>(nanos.count()) / 1'000'000u;
  return cached_token_ && now_ms < static_cast<u128>(cached_token_->expires_at);
}

asio::awaitable<Result<AccessToken>> Client::get_access_token() {
  // A clock failure is passed on without fetching a token.
  auto valid = holds_valid_token();
  if (!valid) co_return valid.error();
  if (*valid) co_return *cached_token_;
  auto fresh = co_await retrive_access_token();
  if (!fresh) co_return fresh.error();
  // The cache is filled with a copy before the result is moved out; moving first would cache an
  // emptied token.
  cached_token_ = *fresh;
  co_return std::move(*fresh);
}

Result<net::Request> Client::token_request() const {
  // Both builder failures return before the credential is registered as a secret.
  if (!config_.auth_token)
    return GigaChatError::http(
        net::Error{net::ErrorKind::builder, "", 0, "no credential configured"}.to_string());
  // Each token request carries a fresh RqUID.
  auto rq_uid = uuid_v4();
  if (!rq_uid)
    return GigaChatError::http(
        net::Error{net::ErrorKind::builder, "", 0, "random generator failed"}.to_string());

  // From here on, whatever a server echoes is shown with the credential redacted.
  text::keep_secret(*config_.auth_token);
  net::Request request;
  request.method = "POST";
  request.url = config_.auth_url;
  request.headers.push_back({"RqUID", std::move(*rq_uid)});
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  // Marked sensitive so describe() shows the value as "<redacted>".
  request.headers.push_back(
      {"Authorization", "Bearer " + *config_.auth_token, net::Sensitive::yes});
  request.body = "scope=" + config_.scope;
  return request;
}

asio::awaitable<Result<AccessToken>> Client::retrive_access_token() const {
  auto request = token_request();
  if (!request) co_return request.error();
  auto response = co_await net::send(std::move(*request), http_);
  if (!response) co_return GigaChatError::http(response.error().to_string());
  const unsigned status = response->status();
  auto body = co_await response->read_all();
  if (!body)
    co_return GigaChatError::http(body.error().to_string() + Client::answer_note(status, ""));

  // Only 400-599 is read as an ErrorResponse; any other status, 3xx included, is decoded as an
  // AccessToken.
  if (net::is_error(status)) {
    auto refusal = from_json<ErrorResponse>(*body);
    if (!refusal)
      co_return decode_error(std::move(refusal.error().message), status, response->url());
    log::client()->error("Error getting access token: {}",
                         net::status_error(response->url(), status).to_string());
    co_return GigaChatError::http("Error getting access token: " + refusal->message);
  }
  auto token = from_json<AccessToken>(*body);
  if (!token) co_return decode_error(std::move(token.error().message), status, response->url());
  // Registered so that any later server text echoing the token is redacted.
  text::keep_secret(token->access_token);
  co_return std::move(*token);
}

}  // namespace gigachat
