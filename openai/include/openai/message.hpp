#pragma once
// How the server's words appear in a message: the key redacted, the length bounded, trailing
// white space trimmed, control characters escaped so they cannot drive the terminal.

#include <cstddef>
#include <string>
#include <string_view>

namespace openai {

/// The most bytes of the server's text one message shows.
inline constexpr std::size_t max_shown = 4096;

/// `text` as a message shows it: bytes that are not UTF-8 replaced by U+FFFD, `key` redacted,
/// trailing white space trimmed, cut after max_shown bytes (at a character's start, "…" added),
/// control characters but the line feed and tab escaped (\r, \u{1b}, ...).
std::string shown_text(std::string_view text, std::string_view key);

/// "<status> <reason>": the server's reason phrase, or the standard one when its status line
/// has none ("404 Not Found"); the server's phrase is shown as shown_text() shows text.
std::string status_line(unsigned status, std::string_view reason, std::string_view key);

}  // namespace openai
