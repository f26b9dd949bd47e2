// The chat-completions row: the `openai` section (absent by default: the hosted service's base
// URL is the default, and local servers need no key), the key and the base URL it goes to, the
// library's logger.

#include "services/openai.hpp"

#include <openai/config.hpp>
#include <openai/loggers.hpp>

#include <cstdlib>

#include "services/service.hpp"
#include "settings/section.hpp"
#include "text/utf8.hpp"

namespace brolt {

std::optional<Plan> make_openai(const Config& settings, CastRecord record);

namespace {

using settings::Field;
using settings::into;
using settings::optional_text;
using settings::shown;
using settings::Tree;
using settings::tree_of;

constexpr std::string_view key_variable = "OPENAI_API_KEY";

const Field<OpenAISettings> fields[] = {
    {"api_url", "text", [] { return shown(openai::default_api_url); },
     [](const Tree* v, const std::string& k, OpenAISettings& s) {
       return into(optional_text(v, k), s.api_url);
     },
     [](const OpenAISettings& s) { return tree_of(s.api_url); }},
    {"api_key", "text", [] { return shown("$" + std::string(key_variable)); },
     [](const Tree* v, const std::string& k, OpenAISettings& s) {
       return into(optional_text(v, k), s.api_key);
     },
     [](const OpenAISettings& s) { return tree_of(s.api_key); }},
};

const settings::Section<OpenAISettings> section{"openai", fields, &Config::openai};

bool has_key(const Config& config) { return openai_api_key(config).has_value(); }

/// A key that a settings file set is not empty; an empty one leaves OPENAI_API_KEY in force.
bool key_from_settings(const Config& config) {
  return config.openai && config.openai->api_key && !config.openai->api_key->empty();
}

std::vector<Route> routes(const Config& config) {
  return {{"openai.api_url", config.openai && config.openai->api_url.has_value(),
           openai_api_url(config)}};
}

const Secret key{"openai.api_key",  key_variable,   "the chat-completions key",
                 "your OpenAI key", &has_key,       &key_from_settings,
                 &routes,           &openai_api_key};

}  // namespace

std::string openai_api_url(const Config& config) {
  if (config.openai && config.openai->api_url) return *config.openai->api_url;
  return std::string(openai::default_api_url);
}

std::optional<std::string> openai_api_key(const Config& config) {
  if (key_from_settings(config)) return config.openai->api_key;
  const char* value = std::getenv(std::string(key_variable).c_str());
  if (value == nullptr || *value == '\0' || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

extern const Service openai_service{
    "openai/", Service::Match::prefix, "openai/<model>", "OpenAI", &section,
    &key,      openai::logger_names,   &make_openai};

}  // namespace brolt
