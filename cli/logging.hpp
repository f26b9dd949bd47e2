#pragma once
// The opt-in debug log: BROLT_LOG=debug (or error, or another level name) shows the back ends'
// libraries' log records, and the program's own (the settings files read or skipped, the cast's
// model), on standard error, one per line, as "LEVEL target: message". Without the variable
// nothing is set up and nothing is logged.

#include <memory>
#include <string_view>

namespace spdlog {
class logger;
}

namespace brolt {

/// The target of the program's own records on which settings files were read or skipped.
inline constexpr std::string_view settings_log_target = "brolt::settings";

/// Writes one debug record on the settings target; nothing when the log is off.
void log_settings(std::string_view note);

/// Reads BROLT_LOG and, when it names a level, gives the loggers of the back ends' libraries and
/// the program's own ("brolt::settings", "brolt::cast") a sink on standard error at that level.
/// Call once, before any record can be written.
void install_log_sink();

/// The logger of `target` when the log is on (install_log_sink() made it), else null: every
/// record is written through a logger found here.
std::shared_ptr<spdlog::logger> logger(std::string_view target);

/// A debug record of the cast's logger; nothing when the log is off or above debug.
void log_cast_debug(std::string_view message);

}  // namespace brolt
