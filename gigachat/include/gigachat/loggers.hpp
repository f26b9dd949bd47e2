#pragma once
// The names of the log targets of this service's exchanges. The library writes no record itself;
// the program that sends its requests logs them under these names.

#include <array>
#include <string_view>

namespace gigachat {

/// Tokens, the answers' bodies, the stream's failures.
inline constexpr std::string_view client_logger = "gigachat::client";
/// The chat requests.
inline constexpr std::string_view chat_logger = "gigachat::chat";
/// Both, in that order.
inline constexpr std::array<std::string_view, 2> logger_names = {client_logger, chat_logger};

}  // namespace gigachat
