// Get-or-create of the named logger. A race between two creators is settled by the registry: the
// loser's registration throws and it takes the winner's logger.

#include "log.hpp"

#include <spdlog/spdlog.h>

#include <string>

#include "openai/loggers.hpp"

namespace openai::log {

std::shared_ptr<spdlog::logger> chat() {
  static const std::string name(chat_logger);
  if (auto found = spdlog::get(name)) return found;
  auto created = std::make_shared<spdlog::logger>(name);  // no sink
  try {
    spdlog::initialize_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    if (auto found = spdlog::get(name)) return found;
  }
  return created;
}

}  // namespace openai::log
