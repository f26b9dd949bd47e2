// The request. The endpoint is joined to the base URL by net's URL helper, so the scheme and host
// are checked and normalised once, by the same parser that will send the request.

#include "anthropic/request.hpp"

#include <utility>

#include "net/url.hpp"
#include "text/json_writer.hpp"
#include "text/quote.hpp"

namespace anthropic {
namespace {

constexpr std::string_view messages_path = "/messages";

}  // namespace

Result<std::string> messages_url(std::string_view api_url) {
  // net's joining does the parsing and checking; its own error's words are carried into the
  // message below.
  auto url = net::join_path(api_url, messages_path);
  if (!url)
    return Error{
        Error::Kind::request,
        "the base URL " + text::quoted(api_url) + " cannot be used: " + url.error().message +
            " (write it with its scheme and host, such as \"https://api.anthropic.com/v1\")"};
  return std::move(*url);
}

bool is_sendable_key(std::string_view key) {
  // An empty key is refused here as well, though messages_request words that case apart.
  if (key.empty()) return false;
  for (char c : key) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes below 0x20 and DEL are refused; bytes from 0x80 up pass unchecked.
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

std::string request_body(std::string_view model, std::uint32_t max_tokens,
                         std::string_view system_prompt, std::string_view user_text, Mode mode,
                         std::span<const text::json::Member> given) {
  // The member named "max_tokens" that this loop meets last is the one written in the second
  // place.
  const text::json::Member* given_max = nullptr;
  for (const text::json::Member& m : given)
    if (m.name == "max_tokens") given_max = &m;
  std::string out;
  // Room for the fixed keys and punctuation; escaping can still make the string grow.
  out.reserve(96 + model.size() + system_prompt.size() + user_text.size());
  text::json::Writer w(out);
  w.open_object();
  w.member("model", model);
  // The given value takes the default's place, so "max_tokens" always comes right after "model".
  if (given_max)
    w.member(*given_max);
  else
    w.member("max_tokens", max_tokens);
  if (!system_prompt.empty()) w.member("system", system_prompt);
  w.key("messages");
  w.open_array();
  w.element();
  w.open_object();
  w.member("role", "user");
  w.member("content", user_text);
  w.close_object();
  w.close_array();
  // "stream" is always written, false for Mode::whole.
  w.member("stream", mode == Mode::stream);
  // Compared by address, so the member already written as max_tokens is not written again.
  for (const text::json::Member& m : given)
    if (&m != given_max) w.member(m);
  w.close_object();
  return out;
}

Result<Prepared> messages_request(const Settings& settings, std::string_view system_prompt,
                                  std::string_view user_text, Mode mode) {
  auto url = messages_url(settings.api_url);
  // The URL is checked first, so a bad base URL is reported even when the key is also unusable.
  if (!url) return url.error();
  // The key is never part of a message, not even in part.
  if (settings.api_key.empty())
    return Error{Error::Kind::request,
                 "there is no API key: set api_key or the environment variable " +
                     std::string(api_key_variable)};
  // The message names the fault only, never the key, its length or the place of the bad character.
  if (!is_sendable_key(settings.api_key))
    return Error{Error::Kind::request,
                 "the API key cannot be sent: it holds a line break or another control character"};
  Prepared out;
  out.request.method = "POST";
  out.request.url = std::move(*url);
  out.request.headers.push_back({"x-api-key", settings.api_key, net::Sensitive::yes});
  out.request.headers.push_back({"anthropic-version", std::string(api_version)});
  out.request.headers.push_back({"content-type", "application/json"});
  out.request.body = request_body(settings.model, settings.max_tokens, system_prompt, user_text,
                                  mode, settings.given);
  // The caller redacts the value kept here from anything it shows or logs.
  out.secrets.push_back(settings.api_key);
  return out;
}

}  // namespace anthropic
