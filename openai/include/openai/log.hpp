#pragma once
// The library's log target. Its records never hold the key: requests are logged without their
// headers, and the server's words only after redaction.

#include <string_view>

namespace openai {

/// The name of the library's logger (spdlog): the request and the answer's status and body at
/// debug, failures at error. A host that wants them registers a logger of this name with a sink;
/// otherwise the library makes one without a sink, and records go nowhere.
inline constexpr std::string_view log_target = "openai::chat";

}  // namespace openai
