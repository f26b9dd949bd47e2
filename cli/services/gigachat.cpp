// The GigaChat row: the `giga` section, present by default with the library's defaults and the
// credential of GIGACHAT_AUTH_TOKEN; the credential and the two URLs it goes to; the library's
// loggers.

#include <gigachat/config.hpp>
#include <gigachat/loggers.hpp>

#include <cstdlib>

#include "services/service.hpp"
#include "settings/section.hpp"
#include "text/utf8.hpp"

namespace brolt {

std::optional<Plan> make_gigachat(const Config& settings, CastRecord record);
extern const options::BackEndOptions gigachat_options;

namespace {

using settings::Field;
using settings::into;
using settings::optional_text;
using settings::shown;
using settings::Tree;
using settings::tree_of;

constexpr std::string_view token_variable = "GIGACHAT_AUTH_TOKEN";

std::optional<std::string> utf8_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

const Field<GigaChatSettings> fields[] = {
    {"auth_token", "text", [] { return shown("$" + std::string(token_variable)); },
     [](const Tree* v, const std::string& k, GigaChatSettings& s) {
       return into(optional_text(v, k), s.auth_token);
     },
     [](const GigaChatSettings& s) { return tree_of(s.auth_token); }},
    {"scope", "text",
     [] {
       return shown("$" + std::string(gigachat::scope_variable)) + ", else " +
              shown(gigachat::default_scope_name);
     },
     [](const Tree* v, const std::string& k, GigaChatSettings& s) {
       return into(optional_text(v, k), s.scope);
     },
     [](const GigaChatSettings& s) { return tree_of(s.scope); }},
    {"auth_url", "text", [] { return shown(gigachat::default_auth_url); },
     [](const Tree* v, const std::string& k, GigaChatSettings& s) {
       return into(optional_text(v, k), s.auth_url);
     },
     [](const GigaChatSettings& s) { return tree_of(s.auth_url); }},
    {"api_base_url", "text", [] { return shown(gigachat::default_api_base_url); },
     [](const Tree* v, const std::string& k, GigaChatSettings& s) {
       return into(optional_text(v, k), s.api_base_url);
     },
     [](const GigaChatSettings& s) { return tree_of(s.api_base_url); }},
};

/// The credential of GIGACHAT_AUTH_TOKEN (when set and UTF-8) and the library's defaults for the
/// scope (which reads GIGACHAT_API_SCOPE) and the two URLs.
std::optional<GigaChatSettings> defaults() {
  gigachat::GigaChatConfig library = gigachat::GigaChatConfig::defaults();
  return GigaChatSettings{
      utf8_env(token_variable),
      std::move(library.scope),
      std::move(library.auth_url),
      std::move(library.api_base_url),
  };
}

const settings::Section<GigaChatSettings> section{"giga", fields, &Config::giga, &defaults};

bool has_credential(const Config& config) { return config.giga && config.giga->auth_token; }

std::optional<std::string> credential_value(const Config& config) {
  return config.giga ? config.giga->auth_token : std::nullopt;
}

std::vector<Route> routes(const Config& config) {
  return {
      {"giga.auth_url", config.giga->auth_url.has_value(),
       config.giga->auth_url.value_or(gigachat::default_auth_url)},
      {"giga.api_base_url", config.giga->api_base_url.has_value(),
       config.giga->api_base_url.value_or(gigachat::default_api_base_url)},
  };
}

// The variable's value is put in the defaults' `giga.auth_token`, so the credential in force is
// the key's whenever there is one.
const Secret credential{"giga.auth_token",
                        token_variable,
                        "the GigaChat credential",
                        "your GigaChat credential",
                        &has_credential,
                        &has_credential,
                        &routes,
                        &credential_value};

}  // namespace

extern const Service gigachat_service{
    "giga",      Service::Match::whole,  "giga",         "GigaChat",       &section,
    &credential, gigachat::logger_names, &make_gigachat, &gigachat_options};

}  // namespace brolt
