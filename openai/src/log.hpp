#pragma once
// The library's logger, looked up in spdlog's registry on each use and created there without a
// sink when the host has not registered one of that name.

#include <spdlog/logger.h>

#include <memory>

namespace openai::log {

std::shared_ptr<spdlog::logger> chat();

}  // namespace openai::log
