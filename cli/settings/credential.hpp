#pragma once
// The warning a cast gives before a secret of the user's own (from the per-user settings or the
// environment) goes to an address, or through a CA file, that a project folder's settings file
// chose; and the secrets of the settings kept out of everything shown.

#include <string>

#include "services/service.hpp"
#include "settings/config.hpp"

namespace brolt {

/// One line per key that decides where the back end's secret goes and that a project file set, in
/// the order of the row's routes, then tls.ca_file:
/// "Warning: \"<path>\" sets giga.auth_url; your GigaChat credential goes to <host>\n".
/// Empty when the back end sends no secret, the secret was set in a project file or with
/// --config, or no project file chose where it goes.
std::string credential_warnings(const Config& config, const Service& back_end);

/// Hands every secret the settings hold (the GigaChat credential, the chat-completions key) to
/// text::keep_secret(), so that whatever server a cast reaches, an echo of one is redacted in
/// everything shown (text/shown.hpp).
void keep_secrets(const Config& config);

}  // namespace brolt
