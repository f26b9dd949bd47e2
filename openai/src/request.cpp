// The request. The endpoint is joined to the base URL by net's URL helper, so the scheme and host
// are checked and normalised once, by the same parser that will send the request.

#include "openai/request.hpp"

#include <utility>

#include "net/url.hpp"
#include "text/json.hpp"
#include "text/quote.hpp"
#include "text/shown.hpp"

namespace openai {
namespace {

constexpr std::string_view chat_path = "/chat/completions";

void write_message(std::string& out, std::string_view role, std::string_view content) {
  out += R"({"role":")";
  out += role;
  out += R"(","content":)";
  text::json::write_string(out, content);
  out += '}';
}

}  // namespace

Result<std::string> chat_url(std::string_view api_url) {
  auto url = net::join_path(api_url, chat_path);
  if (!url)
    return Error{Error::Kind::request,
                 "the base URL " + text::quoted(api_url) +
                     " cannot be used: " + url.error().message +
                     " (write it with its scheme and host, such as \"http://127.0.0.1:8080/v1\")"};
  return std::move(*url);
}

bool is_sendable_key(std::string_view key) {
  for (char c : key) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

std::string request_body(std::string_view model, std::string_view system_prompt,
                         std::string_view user_text, Mode mode,
                         std::span<const text::json::Member> given) {
  std::string out;
  out.reserve(64 + model.size() + system_prompt.size() + user_text.size());
  out += R"({"model":)";
  text::json::write_string(out, model);
  out += R"(,"messages":[)";
  if (!system_prompt.empty()) {
    write_message(out, "system", system_prompt);
    out += ',';
  }
  write_message(out, "user", user_text);
  out += R"(],"stream":)";
  text::json::write_bool(out, mode == Mode::stream);
  for (const text::json::Member& m : given) {
    out += ',';
    text::json::write_string(out, m.name);
    out += ':';
    out += m.json;
  }
  out += '}';
  return out;
}

Result<net::Request> chat_request(const Config& config, std::string_view system_prompt,
                                  std::string_view user_text, Mode mode) {
  auto url = chat_url(config.api_url);
  if (!url) return url.error();
  net::Request request;
  request.method = "POST";
  request.url = std::move(*url);
  request.headers.push_back({"Content-Type", "application/json"});
  request.headers.push_back(
      {"Accept", mode == Mode::stream ? "text/event-stream" : "application/json"});
  if (config.api_key && !config.api_key->empty()) {
    // The key is never part of a message, not even in part; from here on, whatever a server
    // echoes is shown with the key redacted.
    text::keep_secret(*config.api_key);
    if (!is_sendable_key(*config.api_key))
      return Error{Error::Kind::request,
                   "the API key cannot be sent: it holds a line break or another control "
                   "character"};
    request.headers.push_back({"Authorization", "Bearer " + *config.api_key, net::Sensitive::yes});
  }
  request.body = request_body(config.model, system_prompt, user_text, mode, config.given);
  return request;
}

}  // namespace openai
