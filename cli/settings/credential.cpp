// How it works: the load remembers which file set each key (Config::origins). The credential is
// the user's own when no file set giga.auth_token (it came from GIGACHAT_AUTH_TOKEN) or the
// per-user settings did. Each of the keys that decide where it goes is then checked: a value
// that a project file (found by the upward lookup, so possibly a cloned repository's) set is
// named with the host the credential reaches through it. The CA file decides whom the token
// endpoint may be, so it is named with that endpoint's host. The chat-completions key is checked
// the same way: the user's own when it came from OPENAI_API_KEY or the per-user settings, and
// its base URL and the CA file are the keys that decide where it goes.

#include "settings/credential.hpp"

#include <gigachat/config.hpp>

#include <span>

#include "net/url.hpp"
#include "text/quote.hpp"
#include "text/shown.hpp"

namespace brolt {
namespace {

/// The host (and port, when not the default) of `url`, or the whole URL quoted when it is not one.
std::string host_of(const std::string& url) {
  auto target = net::parse_target(url);
  return target ? target->host_header : text::quoted(url);
}

const Origin* origin(const Config& config, std::string_view key) {
  auto it = config.origins.find(key);
  return it == config.origins.end() ? nullptr : &it->second;
}

/// A key that decides where a secret goes: whether it is set, and the URL the secret reaches.
struct Key {
  std::string_view name;
  bool set;
  const std::string& reaches;
};

/// One line per key that a project file set: "Warning: \"<path>\" sets <key>; <whose> goes to
/// <host>\n".
std::string warnings(const Config& config, std::span<const Key> keys, std::string_view whose) {
  std::string lines;
  for (const Key& key : keys) {
    const Origin* from = origin(config, key.name);
    if (!key.set || from == nullptr || from->layer != Layer::project) continue;
    lines += "Warning: " + text::quoted(from->file.string()) + " sets " + std::string(key.name) +
             "; " + std::string(whose) + " goes to " + host_of(key.reaches) + "\n";
  }
  return lines;
}

}  // namespace

std::string credential_warnings(const Config& config) {
  if (!config.giga || !config.giga->auth_token) return {};
  if (const Origin* token = origin(config, "giga.auth_token");
      token != nullptr && token->layer != Layer::user)
    return {};
  const std::string auth_url = config.giga->auth_url.value_or(gigachat::default_auth_url);
  const std::string api_base_url =
      config.giga->api_base_url.value_or(gigachat::default_api_base_url);
  const Key keys[] = {
      {"giga.auth_url", config.giga->auth_url.has_value(), auth_url},
      {"giga.api_base_url", config.giga->api_base_url.has_value(), api_base_url},
      {"tls.ca_file", !config.ca_file().empty(), auth_url},
  };
  return warnings(config, keys, "your GigaChat credential");
}

std::string openai_key_warnings(const Config& config) {
  if (!config.openai_api_key()) return {};
  // A key that a settings file set (it is not empty) is that file's; else it came from
  // OPENAI_API_KEY.
  if (const Origin* key = origin(config, "openai.api_key");
      key != nullptr && key->layer != Layer::user && config.openai && config.openai->api_key &&
      !config.openai->api_key->empty())
    return {};
  const std::string api_url = config.openai_api_url();
  const Key keys[] = {
      {"openai.api_url", config.openai && config.openai->api_url.has_value(), api_url},
      {"tls.ca_file", !config.ca_file().empty(), api_url},
  };
  return warnings(config, keys, "your OpenAI key");
}

void keep_secrets(const Config& config) {
  if (config.giga && config.giga->auth_token) text::keep_secret(*config.giga->auth_token);
  if (const auto key = config.openai_api_key()) text::keep_secret(*key);
}

}  // namespace brolt
