// Get-or-create of the named loggers. A race between two creators is settled by the registry:
// the loser's registration throws and it takes the winner's logger.

#include "log.hpp"

#include "gigachat/loggers.hpp"

#include <spdlog/spdlog.h>

namespace gigachat::log {
namespace {

std::shared_ptr<spdlog::logger> named(const std::string& name) {
  if (auto found = spdlog::get(name)) return found;
  auto created = std::make_shared<spdlog::logger>(name);  // no sink
  try {
    spdlog::initialize_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    if (auto found = spdlog::get(name)) return found;
  }
  return created;
}

}  // namespace

std::shared_ptr<spdlog::logger> client() {
  static const std::string name(client_logger);
  return named(name);
}

std::shared_ptr<spdlog::logger> chat() {
  static const std::string name(chat_logger);
  return named(name);
}

}  // namespace gigachat::log
