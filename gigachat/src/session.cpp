// The session: the token's reuse rule, the token request and its answer, the chat request, and
// the reading of a whole chat answer.
//
// now_ms is computed from the clock's distance to the epoch in 128 bits and compared with the
// cached expires_at as unsigned numbers; a token is reused only while now_ms < expires_at.

#include "gigachat/session.hpp"

#include <utility>

#include "charset.hpp"
#include "text/shown.hpp"
#include "text/size.hpp"
#include "uuid.hpp"

namespace gigachat {
namespace {

// 128 bits keep seconds × 1000 from overflowing whatever the clock's 64-bit count holds.
__extension__ using u128 = unsigned __int128;

/// "error decoding response body: <the reader's text> (status N Reason, url URL)".
GigaChatError decode_error(std::string json_text, unsigned status, std::string_view url) {
  // The reader's message goes in with an empty url; the status and url reach the text only through
  // answer_note.
  return GigaChatError::http(
      net::Error{net::ErrorKind::decode, "", 0, std::move(json_text)}.to_string() +
      answer_note(status, url));
}

}  // namespace

Session Session::with_config(GigaChatConfig config) { return Session(std::move(config)); }

Result<bool> Session::holds_valid_token() const {
  using namespace std::chrono;
  // An injected clock_, when set, replaces the system clock.
  const auto now = clock_ ? clock_() : system_clock::now();
  const auto since = now.time_since_epoch();
  // A time before the epoch is an error, reported even when no token is cached.
  if (since < system_clock::duration::zero())
    return GigaChatError::system("second time provided was later than self");
  const auto secs = duration_cast<seconds>(since);
  const auto nanos = duration_cast<nanoseconds>(since - secs);
  // Example: 1.5 s after the epoch gives secs 1 and nanos 500000000, so now_ms is 1500; a token
  // with expires_at 1500 is no longer reused, one with 1501 still is.
  const u128 now_ms =
      static_cast<u128>(secs.count()) * 1000u + static_cast<u128>(nanos.count()) / 1'000'000u;
  return cached_token_ && now_ms < static_cast<u128>(cached_token_->expires_at);
}

Result<net::Request> Session::token_request() const {
  // The credential check comes before the UUID is drawn, so a missing credential never consumes
  // randomness.
  if (!config_.auth_token)
    return GigaChatError::http(
        net::Error{net::ErrorKind::builder, "", 0, "no credential configured"}.to_string());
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
  request.headers.push_back({"Authorization", "Basic " + *config_.auth_token, net::Sensitive::yes});
  // The scope is appended to the form body as it is.
  request.body = "scope=" + config_.scope;
  return request;
}

Result<AccessToken> Session::take_token(unsigned status, std::string_view url, std::string& body) {
  if (net::is_error(status)) {
    // On an error status the body is expected to be an ErrorResponse; when it does not parse, the
    // parse error is reported instead of the refusal.
    auto refusal = from_json_in_place<ErrorResponse>(body);
    if (!refusal) return decode_error(std::move(refusal.error().message), status, url);
    return GigaChatError::http("Error getting access token: " + refusal->message);
  }
  // Both readers work in place, so `body` may be rewritten; the caller must not rely on its
  // contents afterwards.
  auto token = from_json_in_place<AccessToken>(body);
  if (!token) return decode_error(std::move(token.error().message), status, url);
  text::keep_secret(token->access_token);
  // Only a token that parsed is cached, and only after it was marked secret.
  cached_token_ = *token;
  return std::move(*token);
}

net::Request Session::chat_request(std::string_view path, std::string body,
                                   std::string_view access_token) const {
  net::Request request;
  request.method = "POST";
  request.url = config_.api_base_url + std::string(path);
  request.headers.push_back(
      {"Authorization", "Bearer " + std::string(access_token), net::Sensitive::yes});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(body);
  return request;
}

// Builds the requests without sending them. With no valid cached token, a token request comes
// first and the chat request carries `token_stand_in`, since the real token is known only from
// that request's answer.
Result<std::vector<net::Request>> Session::requests(const ChatCompletionRequest& request,
                                                    std::string_view token_stand_in) const {
  std::vector<net::Request> out;
  auto valid = holds_valid_token();
  if (!valid) return valid.error();
  std::string_view token = token_stand_in;
  if (*valid) {
    token = cached_token_->access_token;
  } else {
    auto token_request = this->token_request();
    if (!token_request) return token_request.error();
    out.push_back(std::move(*token_request));
  }
  auto chat = chat_request(chat_path, to_json(request), token);
  // A streamed request gets the Accept header for server-sent events; any other value of `stream`
  // sends the plain chat request.
  out.push_back(request.stream == true ? event_stream_request(std::move(chat)) : std::move(chat));
  return out;
}

net::Request event_stream_request(net::Request request) {
  request.headers.push_back({"Accept", "text/event-stream", net::Sensitive::no});
  return request;
}

std::string answer_note(unsigned status, std::string_view url) {
  std::string note =
      " (status " + std::to_string(status) + " " + std::string(net::reason_phrase(status));
  if (!url.empty()) note += ", url " + std::string(url);
  return note + ")";
}

GigaChatError refused(std::string_view url, unsigned status) {
  // The url is copied because status_error takes a string.
  return GigaChatError::http("Error execute request: " +
                             net::status_error(std::string(url), status).to_string());
}

Result<std::string> decode_answer(std::string&& body, std::optional<std::string_view> content_type,
                                  unsigned status, std::string_view url) {
  // The decoded text is bounded as the body is: a body in another charset may grow threefold.
  auto text = decode_body(std::move(body), content_type, net::max_whole_body);
  if (!text)
    return GigaChatError::http(
        net::Error{net::ErrorKind::body, std::string(url), 0,
                   "body larger than " + text::size_words(net::max_whole_body) + " once decoded"}
            .to_string() +
        answer_note(status, ""));
  return std::move(*text);
}

Result<ChatCompletionResponse> read_completion(std::string& text, unsigned status,
                                               std::string_view url) {
  auto r = from_json_in_place<ChatCompletionResponse>(text);
  // A parse failure becomes a JSON error rather than an HTTP one, with the status and url
  // appended; `text` is read in place and may be rewritten.
  if (!r) return GigaChatError::json(r.error().message + answer_note(status, url));
  return std::move(*r);
}

}  // namespace gigachat
