#pragma once
// The names of the library's spdlog loggers, for a host that installs sinks for them: records of
// the client (token requests, request execution, the stream pump) and of the chat operations.

#include <array>
#include <string_view>

namespace gigachat::log {

inline constexpr std::string_view client_logger = "quillon::client";
inline constexpr std::string_view chat_logger = "quillon::chat";
/// Every logger the library writes to.
inline constexpr std::array<std::string_view, 2> loggers = {client_logger, chat_logger};

}  // namespace gigachat::log
