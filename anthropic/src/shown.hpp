#pragma once
// How the server's words appear in a message: the secrets redacted, the length bounded, trailing
// white space trimmed, control characters escaped so that they cannot drive the terminal.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace anthropic {

/// The most bytes of the server's text one message shows.
inline constexpr std::size_t max_shown = 4096;

/// `text` as a message shows it: bytes that are not UTF-8 replaced by U+FFFD, every secret
/// replaced by "<redacted>", trailing white space trimmed, cut after max_shown bytes (at a
/// character's start, "…" added), control characters but the line feed and tab escaped.
std::string shown_text(std::string_view text, std::span<const std::string> secrets);

/// "<status> <reason>": the server's reason phrase as shown_text() shows it, or the standard one
/// when its status line has none.
std::string status_line(unsigned status, std::string_view reason,
                        std::span<const std::string> secrets);

}  // namespace anthropic
