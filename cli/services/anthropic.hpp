#pragma once
// The `anthropic` section's record, and what the Messages API's factory reads of it: the base URL,
// the key and the bound on the answer's length, each with its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brolt {

struct Config;

/// The `anthropic` section as the settings files give it; absent keys take the defaults below.
struct AnthropicSettings {
  std::optional<std::string> api_url;
  std::optional<std::string> api_key;
  std::optional<std::uint32_t> max_tokens;
};

/// The adapter's logger: the request, the answer's status and body, why the answer stopped.
inline constexpr std::string_view anthropic_logger = "anthropic::messages";

/// `anthropic.api_url`, or the hosted service's base URL.
std::string anthropic_api_url(const Config& config);
/// The key: `anthropic.api_key` when it is not empty, else ANTHROPIC_API_KEY when it is set, not
/// empty and UTF-8; none otherwise.
std::optional<std::string> anthropic_api_key(const Config& config);
/// `anthropic.max_tokens`, or the library's default.
std::uint32_t anthropic_max_tokens(const Config& config);

}  // namespace brolt
