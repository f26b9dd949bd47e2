#pragma once
// The name of the log target of this protocol's exchanges. The library writes no record itself;
// the program that sends its requests logs them under this name. Those records never hold the
// key: requests are logged without their headers, the server's words redacted.

#include <array>
#include <string_view>

namespace openai {

/// The chat requests' records: the request and the answer's status and body at debug, failures
/// at error.
inline constexpr std::string_view chat_logger = "openai::chat";
/// Every log target of the protocol.
inline constexpr std::array<std::string_view, 1> logger_names = {chat_logger};

}  // namespace openai
