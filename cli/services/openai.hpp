#pragma once
// What the chat-completions factory reads of the `openai` section beyond its record: the base URL
// with its default, and the key with the environment's.

#include <optional>
#include <string>

namespace brolt {

struct Config;

/// `openai.api_url`, or the hosted service's base URL.
std::string openai_api_url(const Config& config);
/// The chat-completions key: `openai.api_key` when it is not empty, else OPENAI_API_KEY when it
/// is set, not empty and UTF-8; none otherwise.
std::optional<std::string> openai_api_key(const Config& config);

}  // namespace brolt
