#pragma once
// The warning a cast gives before a secret of the user's own (a GigaChat credential or a
// chat-completions key, from the per-user settings or the environment) goes to an address, or
// through a CA file, that a project folder's settings file chose; and the secrets of the settings
// kept out of everything shown.

#include <string>

#include "settings/config.hpp"

namespace brolt {

/// One line per such key, in the order auth_url, api_base_url, ca_file:
/// "Warning: \"<path>\" sets giga.auth_url; your GigaChat credential goes to <host>\n".
/// Empty when the credential was set in a project file or with --config, or no project file
/// chose where it goes.
std::string credential_warnings(const Config& config);

/// The same for the chat-completions key of the user's own (per-user settings or
/// OPENAI_API_KEY), in the order api_url, ca_file:
/// "Warning: \"<path>\" sets openai.api_url; your OpenAI key goes to <host>\n".
std::string openai_key_warnings(const Config& config);

/// Hands every secret the settings hold (the GigaChat credential, the chat-completions key) to
/// text::keep_secret(), so that whatever server a cast reaches, an echo of one is redacted in
/// everything shown (text/shown.hpp).
void keep_secrets(const Config& config);

}  // namespace brolt
