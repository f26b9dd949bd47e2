#pragma once
// What a request to the Messages API needs: the base URL, the key, the model and the bound on the
// answer's length, with their defaults, and the fixed facts of the protocol.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_writer.hpp"

namespace anthropic {

/// The base URL of the hosted service; "/messages" is joined to it.
inline constexpr std::string_view default_api_url = "https://api.anthropic.com/v1";
/// The environment variable that holds the key when the settings do not.
inline constexpr std::string_view api_key_variable = "ANTHROPIC_API_KEY";
/// The bound on the answer's length in tokens; the service has no default of its own.
inline constexpr std::uint32_t default_max_tokens = 4096;
/// The version of the protocol every request names.
inline constexpr std::string_view api_version = "2023-06-01";

struct Settings {
  std::string api_url = std::string(default_api_url);
  /// Sent as "x-api-key"; never shown, logged or echoed. The caller resolves it (the settings,
  /// else api_key_variable).
  std::string api_key;
  std::string model;  ///< sent as it is
  std::uint32_t max_tokens = default_max_tokens;
  /// Generation options, as members written after the body's own; a given "max_tokens" takes the
  /// place of the one above.
  std::vector<text::json::Member> given;
};

}  // namespace anthropic
