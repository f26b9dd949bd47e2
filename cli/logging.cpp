// How it works: when BROLT_LOG is unset or empty this returns at once, so a run without it pays
// nothing for logging. Otherwise the value names the lowest level shown ("debug" or "error", in
// any case); the loggers of the back ends' libraries (each row names its library's) and the
// program's own are registered under their names with one sink of our own, before a library
// could create them without one. The sink writes each record whole, with one write to standard
// error (never through a buffer of its own), as "LEVEL target: message\n". The message is a
// server's words as often as ours (bodies, refusals, error items): every one is screened as every
// server text shown is (text::shown(): the secrets of the run redacted, at most text::max_logged
// bytes, control characters escaped). An unknown value leaves the log off and says so once.

#include "logging.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "output.hpp"
#include "services/service.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/shown.hpp"

namespace brolt {
namespace {

/// The cast's own target.
constexpr std::string_view cast_target = "brolt::cast";
/// The program's own targets; the back ends' libraries name theirs in their rows.
constexpr std::array<std::string_view, 2> own_targets = {settings_log_target, cast_target};

std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::critical:
      return "CRITICAL";
    default:
      return "OFF";
  }
}

/// The level a BROLT_LOG value names, if it names one. Only the levels something is logged at
/// are offered: every record is either a debug note or an error, so "info" or "warn" would show
/// exactly what "error" shows, and a user who typed them expecting more would be misled.
std::optional<spdlog::level::level_enum> parse_level(std::string_view value) {
  const std::string lower = text::to_lower(value);
  if (lower == "debug") return spdlog::level::debug;
  if (lower == "error") return spdlog::level::err;
  return std::nullopt;
}

/// "LEVEL target: message\n" on standard error, one write per record.
class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string line(level_name(msg.level));
    line += ' ';
    line.append(msg.logger_name.data(), msg.logger_name.size());
    line += ": ";
    line += text::shown(std::string_view(msg.payload.data(), msg.payload.size()), text::max_logged);
    line += '\n';
    out::error(line);
  }
  void flush_() override {}
};

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  return spdlog::get(std::string(target));
}

void log_settings(std::string_view note) {
  if (auto log = logger(settings_log_target)) log->debug("{}", note);
}

void install_log_sink() {
  const char* value = std::getenv("BROLT_LOG");
  if (value == nullptr || *value == '\0') return;
  const auto level = parse_level(value);
  if (!level) {
    out::error("Unknown BROLT_LOG level " + text::quoted(value) +
               " (use debug or error); the log stays off\n");
    return;
  }
  auto sink = std::make_shared<StderrSink>();
  const auto install = [&](std::string_view target) {
    auto logger = std::make_shared<spdlog::logger>(std::string(target), sink);
    logger->set_level(*level);
    logger->flush_on(spdlog::level::trace);
    spdlog::register_logger(std::move(logger));
  };
  for (const Service* row : services())
    for (std::string_view target : row->loggers) install(target);
  for (std::string_view target : own_targets) install(target);
}

void log_cast_debug(std::string_view message) {
  if (const auto log = logger(cast_target)) log->debug("{}", message);
}

}  // namespace brolt
