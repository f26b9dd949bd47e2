#pragma once
// The request of a message: where it goes, its headers and its body.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "anthropic/errors.hpp"
#include "anthropic/settings.hpp"
#include "net/http.hpp"

namespace anthropic {

/// Whether a request asks for the whole answer at once or for an event stream.
enum class Mode { whole, stream };

/// A request ready to be sent, and the values that must never be shown.
struct Prepared {
  net::Request request;
  /// The key: to be replaced by "<redacted>" in anything shown or logged (it is also marked
  /// sensitive among the headers).
  std::vector<std::string> secrets;
};

/// The messages endpoint of a base URL: the URL as net serialises it, its path without the slashes
/// it ends with, then "/messages", then its query; a fragment is dropped. A base URL that is not
/// an absolute http or https URL is an error of Kind::request naming it.
Result<std::string> messages_url(std::string_view api_url);

/// Whether `key` can be sent: not empty, and no control characters (so no CR, LF or NUL).
bool is_sendable_key(std::string_view key);

/// The body, compact JSON, members in this order: {"model":…,"max_tokens":…,"system":…,
/// "messages":[{"role":"user","content":…}],"stream":false|true}; "system" only when
/// `system_prompt` is not empty; then the `given` members in their order, but for a given
/// "max_tokens", which is written in the place of `max_tokens`.
std::string request_body(std::string_view model, std::uint32_t max_tokens,
                         std::string_view system_prompt, std::string_view user_text, Mode mode,
                         std::span<const text::json::Member> given = {});

/// The HTTP request: POST to messages_url() with "x-api-key: <key>" (marked sensitive),
/// "anthropic-version: 2023-06-01" and "content-type: application/json". A base URL or a key
/// that cannot be used is an error of Kind::request, before anything is sent; the key is never
/// part of a message.
Result<Prepared> messages_request(const Settings& settings, std::string_view system_prompt,
                                  std::string_view user_text, Mode mode);

}  // namespace anthropic
