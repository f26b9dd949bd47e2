#pragma once
// The opt-in debug log: BROLT_LOG=debug (or error, or another level name) shows the client
// library's log records and the cast's own on standard error, one per line, as
// "LEVEL target: message". Without the variable nothing is set up and nothing is logged.

#include <string_view>

namespace brolt {

/// Reads BROLT_LOG and, when it names a level, gives the library's two loggers and the cast's
/// logger ("brolt::cast") a sink on standard error at that level. Call once, before any record
/// can be written.
void install_log_sink();

/// A debug record of the cast's logger; nothing when the log is off or above debug.
void log_cast_debug(std::string_view message);

}  // namespace brolt
