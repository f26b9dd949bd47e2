#pragma once
// The names under which the library's loggers are registered with spdlog. The library gives them
// no sink; a program that wants the records registers loggers of these names first.

#include <array>
#include <string_view>

namespace gigachat {

/// The client's records: tokens, requests, answers.
inline constexpr std::string_view client_logger = "quillon::client";
/// The chat calls' records.
inline constexpr std::string_view chat_logger = "quillon::chat";
/// Both, in that order.
inline constexpr std::array<std::string_view, 2> logger_names = {client_logger, chat_logger};

}  // namespace gigachat
