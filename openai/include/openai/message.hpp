#pragma once
// The status line of a refused answer, as messages show it.

#include <string>
#include <string_view>

namespace openai {

/// "<status> <reason>": the server's reason phrase, or the standard one when its status line
/// has none ("404 Not Found"); the server's phrase is shown as text::shown() shows a server's
/// words (secrets redacted, bounded, control characters escaped).
std::string status_line(unsigned status, std::string_view reason);

}  // namespace openai
