#pragma once
// The request of a chat completion: where it goes, its headers and its body.

#include <span>
#include <string>
#include <string_view>

#include "net/http.hpp"
#include "openai/config.hpp"
#include "openai/errors.hpp"

namespace openai {

/// Whether a request asks for the whole answer at once or for an event stream.
enum class Mode { whole, stream };

/// The chat endpoint of a base URL: the URL as net serialises it, its path without the slashes
/// it ends with, then "/chat/completions", then its query; a fragment is dropped. A base URL
/// that is not an absolute http or https URL is an error of Kind::request naming it.
Result<std::string> chat_url(std::string_view api_url);

/// Whether `key` can go in a header: no control characters, so no CR, LF or NUL.
bool is_sendable_key(std::string_view key);

/// The body, compact JSON: {"model":…,"messages":[…],"stream":false|true}, with a system
/// message first only when `system_prompt` is not empty, then the user message; the `given`
/// members follow "stream" in their order.
std::string request_body(std::string_view model, std::string_view system_prompt,
                         std::string_view user_text, Mode mode,
                         std::span<const text::json::Member> given = {});

/// The HTTP request: POST to chat_url(), "Content-Type: application/json", "Accept:
/// application/json" (whole) or "text/event-stream" (stream), and "Authorization: Bearer <key>"
/// (marked sensitive) when there is a key that is not empty. A base URL or a key that cannot be
/// used is an error of Kind::request, before anything is sent.
Result<net::Request> chat_request(const Config& config, std::string_view system_prompt,
                                  std::string_view user_text, Mode mode);

}  // namespace openai
