// The Messages API row: the `anthropic` section (absent by default: the hosted service's base URL
// and the bound on the answer's length have defaults, the key may come from the environment), the
// key and the base URL it goes to, the adapter's logger.

#include "services/anthropic.hpp"

#include <anthropic/settings.hpp>

#include <cstdlib>
#include <limits>

#include "services/service.hpp"
#include "settings/section.hpp"
#include "text/utf8.hpp"

namespace brolt {

std::optional<Plan> make_anthropic(const Config& settings, CastRecord record);
extern const options::BackEndOptions anthropic_options;

namespace {

using settings::Field;
using settings::into;
using settings::optional_text;
using settings::Read;
using settings::shown;
using settings::Tree;
using settings::tree_of;

constexpr std::string_view key_variable = anthropic::api_key_variable;

/// A count of tokens: an integer from 1 to the largest the request's field holds.
Read<std::optional<std::uint32_t>> token_count(const Tree* value, const std::string& key) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
  if (!value || value->is_null()) return std::optional<std::uint32_t>();
  // A file's integer may come signed (TOML, YAML) or unsigned (JSON).
  if (value->is_number_integer()) {
    const bool is_signed = !value->is_number_unsigned();
    if (!is_signed || value->get<std::int64_t>() >= 1) {
      const std::uint64_t count = is_signed ? static_cast<std::uint64_t>(value->get<std::int64_t>())
                                            : value->get<std::uint64_t>();
      if (count >= 1 && count <= most)
        return std::optional<std::uint32_t>(static_cast<std::uint32_t>(count));
    }
  }
  return settings::wrong_type(
      key, "an integer from 1 to " + std::to_string(most),
      value->is_number_integer() ? value->dump() : settings::kind_of(*value));
}

const Field<AnthropicSettings> fields[] = {
    {"api_url", "text", [] { return shown(anthropic::default_api_url); },
     [](const Tree* v, const std::string& k, AnthropicSettings& s) {
       return into(optional_text(v, k), s.api_url);
     },
     [](const AnthropicSettings& s) { return tree_of(s.api_url); }},
    {"api_key", "text", [] { return shown("$" + std::string(key_variable)); },
     [](const Tree* v, const std::string& k, AnthropicSettings& s) {
       return into(optional_text(v, k), s.api_key);
     },
     [](const AnthropicSettings& s) { return tree_of(s.api_key); }},
    {"max_tokens", "integer ≥ 1",
     [] { return shown(std::to_string(anthropic::default_max_tokens)); },
     [](const Tree* v, const std::string& k, AnthropicSettings& s) {
       return into(token_count(v, k), s.max_tokens);
     },
     [](const AnthropicSettings& s) { return s.max_tokens ? Tree(*s.max_tokens) : Tree(nullptr); }},
};

const settings::Section<AnthropicSettings> section{"anthropic", fields};

const AnthropicSettings* record(const Config& config) { return section.get(config); }

bool has_key(const Config& config) { return anthropic_api_key(config).has_value(); }

/// A key that a settings file set is not empty; an empty one leaves ANTHROPIC_API_KEY in force.
bool key_from_settings(const Config& config) {
  const AnthropicSettings* s = record(config);
  return s && s->api_key && !s->api_key->empty();
}

std::vector<Route> routes(const Config& config) {
  const AnthropicSettings* s = record(config);
  return {{"anthropic.api_url", s && s->api_url.has_value(), anthropic_api_url(config)}};
}

const Secret key{
    "anthropic.api_key", key_variable, "the Anthropic key", "your Anthropic key", &has_key,
    &key_from_settings,  &routes,      &anthropic_api_key};

constexpr std::string_view loggers[] = {anthropic_logger};

}  // namespace

std::string anthropic_api_url(const Config& config) {
  const AnthropicSettings* s = record(config);
  if (s && s->api_url) return *s->api_url;
  return std::string(anthropic::default_api_url);
}

std::optional<std::string> anthropic_api_key(const Config& config) {
  if (key_from_settings(config)) return record(config)->api_key;
  const char* value = std::getenv(std::string(key_variable).c_str());
  if (value == nullptr || *value == '\0' || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::uint32_t anthropic_max_tokens(const Config& config) {
  const AnthropicSettings* s = record(config);
  return s && s->max_tokens ? *s->max_tokens : anthropic::default_max_tokens;
}

extern const Service anthropic_service{
    "anthropic/", Service::Match::prefix, "anthropic/<model>", "Anthropic", &section, &key,
    loggers,      &make_anthropic,        &anthropic_options};

}  // namespace brolt
