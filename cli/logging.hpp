#pragma once
// The opt-in debug log: BROLT_LOG=debug (or error, or another level name) shows the client
// library's log records on standard error, one per line, as "LEVEL target: message". Without the
// variable nothing is set up and nothing is logged.

namespace brolt {

/// Reads BROLT_LOG and, when it names a level, gives the library's two loggers a sink on
/// standard error at that level. Call once, before any record can be written.
void install_log_sink();

}  // namespace brolt
