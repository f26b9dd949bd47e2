#pragma once
// The name under which the library's logger is registered with spdlog. The library gives it no
// sink; a program that wants the records registers a logger of this name first. Its records never
// hold the key: requests are logged without their headers, the server's words only redacted.

#include <array>
#include <string_view>

namespace openai {

/// The chat calls' records: the request and the answer's status and body at debug, failures at
/// error.
inline constexpr std::string_view chat_logger = "openai::chat";
/// Every logger of the library.
inline constexpr std::array<std::string_view, 1> logger_names = {chat_logger};

}  // namespace openai
