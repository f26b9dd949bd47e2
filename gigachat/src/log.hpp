#pragma once
// The library's two log targets: the spdlog loggers of gigachat/loggers.hpp.
// A logger is looked up in spdlog's registry on each use, and created there without a sink when
// the host has not registered one of that name, so a host can install its own at any time.

#include <spdlog/logger.h>

#include <memory>

namespace gigachat::log {

/// Records of the client: token requests, request execution, the stream pump.
std::shared_ptr<spdlog::logger> client();
/// Records of the chat operations.
std::shared_ptr<spdlog::logger> chat();

}  // namespace gigachat::log
