#pragma once
// What a request to a chat-completions server is made of: the base URL, the key (if the server
// wants one), the model and the generation options.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_writer.hpp"

namespace openai {

/// The base URL of the hosted service; any other server is named by its own base URL.
inline constexpr std::string_view default_api_url = "https://api.openai.com/v1";

struct Config {
  std::string api_url = std::string(default_api_url);  ///< "/chat/completions" is joined to it
  /// Sent as "Authorization: Bearer <key>" when set; never shown, logged or echoed.
  std::optional<std::string> api_key;
  std::string model;  ///< sent as it is
  /// Members of every request body given as JSON text (generation options), written after the
  /// fixed ones in this order; none is named like one of them.
  std::vector<text::json::Member> given;
};

}  // namespace openai
