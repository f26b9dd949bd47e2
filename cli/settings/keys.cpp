// How it works: a section is a table of fields, and a field is one row: its name, the type and
// default a reader is told, a reader that takes the key's value from the merged tree into the
// section's record and a writer that puts the record's value back as a tree. Reading, writing the
// defaults and the README's list of keys all walk the same rows, so a key is added in one place.
// Rows are read in order and the first wrong value ends the read, so its error is the one told.

#include "settings/keys.hpp"

#include <gigachat/config.hpp>
#include <openai/config.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "text/quote.hpp"

namespace brolt::settings {
namespace {

using Extracted = boost::system::result<void, ConfigError>;
template <class T>
using Read = boost::system::result<T, ConfigError>;

/// What a value is, as a reason names it: "text", "an integer", ...
std::string kind_of(const Tree& value) {
  switch (value.type()) {
    case Tree::value_t::null:
      return "null";
    case Tree::value_t::string:
      return "text";
    case Tree::value_t::boolean:
      return "a boolean";
    case Tree::value_t::number_integer:
    case Tree::value_t::number_unsigned:
      return "an integer";
    case Tree::value_t::number_float:
      return "a number with a fraction";
    case Tree::value_t::array:
      return "a list";
    case Tree::value_t::object:
      return "a table";
    case Tree::value_t::binary:
      return "a date or time";
    default:
      return "a value of another type";
  }
}

/// "`key` must be `expected`, not `found`".
ConfigError wrong_type(std::string key, std::string_view expected, std::string_view found) {
  std::string message = key + " must be " + std::string(expected) + ", not " + std::string(found);
  return ConfigError{std::move(message), std::move(key)};
}

ConfigError missing(const std::string& key) { return ConfigError{key + " is missing", key}; }

// ---- the kinds of value; `value` is null when the key is absent

Read<std::string> required_text(const Tree* value, const std::string& key) {
  if (!value) return missing(key);
  if (!value->is_string()) return wrong_type(key, "text", kind_of(*value));
  return Read<std::string>(boost::system::in_place_value, value->get<std::string>());
}

Read<std::optional<std::string>> optional_text(const Tree* value, const std::string& key) {
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(key, "text", kind_of(*value));
  return std::optional<std::string>(value->get<std::string>());
}

Read<std::uint16_t> port(const Tree* value, const std::string& key) {
  constexpr std::string_view expected = "an integer from 0 to 65535";
  if (!value) return missing(key);
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 65535)
    return static_cast<std::uint16_t>(value->get<std::uint64_t>());
  if (value->is_number_integer() && !value->is_number_unsigned() &&
      value->get<std::int64_t>() >= 0 && value->get<std::int64_t>() <= 65535)
    return static_cast<std::uint16_t>(value->get<std::int64_t>());
  if (value->is_number_integer()) return wrong_type(key, expected, value->dump());
  if (value->is_string())
    return wrong_type(key, expected, "text " + text::quoted(value->get<std::string>()));
  return wrong_type(key, expected, kind_of(*value));
}

/// A limit in seconds: a number above zero, at most a year (so milliseconds cannot overflow).
Read<std::optional<double>> seconds(const Tree* value, const std::string& key) {
  if (!value || value->is_null()) return std::optional<double>();
  const double year = 365.0 * 24 * 3600;
  if (value->is_number()) {
    const double s = value->get<double>();
    if (s > 0 && s <= year) return std::optional<double>(s);
  }
  return wrong_type(key, "a number of seconds above 0 and at most a year",
                    value->is_number() ? value->dump() : kind_of(*value));
}

template <class T>
Extracted into(Read<T> read, T& slot) {
  if (!read) return read.error();
  slot = std::move(*read);
  return {};
}

Tree tree_of(const std::optional<std::string>& value) {
  return value ? Tree(*value) : Tree(nullptr);
}
Tree tree_of(const std::optional<double>& value) { return value ? Tree(*value) : Tree(nullptr); }

std::string shown(std::string_view value) { return "`" + std::string(value) + "`"; }

// ---- the keys

/// One key of a section whose record is S.
template <class S>
struct Field {
  const char* name;
  const char* type;
  std::string (*default_text)();
  Extracted (*read)(const Tree* value, const std::string& key, S& into);
  Tree (*write)(const S& from);
};

std::string none() { return "—"; }
std::string no_limit() { return "— (no limit)"; }

template <class S>
struct Section {
  const char* name;
  std::optional<S> Config::*member;
  std::span<const Field<S>> fields;
};

const Field<OllamaConfig> ollama_fields[] = {
    {"model", "text", none,
     [](const Tree* v, const std::string& k, OllamaConfig& s) {
       return into(required_text(v, k), s.model);
     },
     [](const OllamaConfig& s) { return Tree(s.model); }},
    {"api_url", "text", none,
     [](const Tree* v, const std::string& k, OllamaConfig& s) {
       return into(required_text(v, k), s.api_url);
     },
     [](const OllamaConfig& s) { return Tree(s.api_url); }},
    {"api_port", "integer 0–65535", none,
     [](const Tree* v, const std::string& k, OllamaConfig& s) {
       return into(port(v, k), s.api_port);
     },
     [](const OllamaConfig& s) { return Tree(s.api_port); }},
};

const Field<GigaSettings> giga_fields[] = {
    {"auth_token", "text", [] { return shown("$" + std::string(token_variable)); },
     [](const Tree* v, const std::string& k, GigaSettings& s) {
       return into(optional_text(v, k), s.auth_token);
     },
     [](const GigaSettings& s) { return tree_of(s.auth_token); }},
    {"scope", "text",
     [] {
       return shown("$" + std::string(gigachat::scope_variable)) + ", else " +
              shown(gigachat::default_scope_name);
     },
     [](const Tree* v, const std::string& k, GigaSettings& s) {
       return into(optional_text(v, k), s.scope);
     },
     [](const GigaSettings& s) { return tree_of(s.scope); }},
    {"auth_url", "text", [] { return shown(gigachat::default_auth_url); },
     [](const Tree* v, const std::string& k, GigaSettings& s) {
       return into(optional_text(v, k), s.auth_url);
     },
     [](const GigaSettings& s) { return tree_of(s.auth_url); }},
    {"api_base_url", "text", [] { return shown(gigachat::default_api_base_url); },
     [](const Tree* v, const std::string& k, GigaSettings& s) {
       return into(optional_text(v, k), s.api_base_url);
     },
     [](const GigaSettings& s) { return tree_of(s.api_base_url); }},
};

const Field<OpenAISettings> openai_fields[] = {
    {"api_url", "text", [] { return shown(openai::default_api_url); },
     [](const Tree* v, const std::string& k, OpenAISettings& s) {
       return into(optional_text(v, k), s.api_url);
     },
     [](const OpenAISettings& s) { return tree_of(s.api_url); }},
    {"api_key", "text", [] { return shown("$" + std::string(openai_key_variable)); },
     [](const Tree* v, const std::string& k, OpenAISettings& s) {
       return into(optional_text(v, k), s.api_key);
     },
     [](const OpenAISettings& s) { return tree_of(s.api_key); }},
};

const Field<TlsConfig> tls_fields[] = {
    {"ca_file", "text (a path)", none,
     [](const Tree* v, const std::string& k, TlsConfig& s) {
       return into(optional_text(v, k), s.ca_file);
     },
     [](const TlsConfig& s) { return tree_of(s.ca_file); }},
};

const Field<NetConfig> net_fields[] = {
    {"connect_timeout", "number of seconds above 0", no_limit,
     [](const Tree* v, const std::string& k, NetConfig& s) {
       return into(seconds(v, k), s.connect_timeout);
     },
     [](const NetConfig& s) { return tree_of(s.connect_timeout); }},
    {"idle_timeout", "number of seconds above 0", no_limit,
     [](const Tree* v, const std::string& k, NetConfig& s) {
       return into(seconds(v, k), s.idle_timeout);
     },
     [](const NetConfig& s) { return tree_of(s.idle_timeout); }},
};

/// The sections in the order they are read (and listed).
const auto sections =
    std::make_tuple(Section<OllamaConfig>{"ollama", &Config::ollama, ollama_fields},
                    Section<GigaSettings>{"giga", &Config::giga, giga_fields},
                    Section<OpenAISettings>{"openai", &Config::openai, openai_fields},
                    Section<TlsConfig>{"tls", &Config::tls, tls_fields},
                    Section<NetConfig>{"net", &Config::net, net_fields});

template <class F>
void for_each_section(F&& f) {
  std::apply([&](const auto&... section) { (f(section), ...); }, sections);
}

/// The top-level `model`: text; null or empty text is none.
Extracted read_model(const Tree& tree, Config& config) {
  const auto it = tree.find("model");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_string()) return wrong_type("model", "text", kind_of(*it));
  if (!it->get_ref<const std::string&>().empty()) config.model = it->get<std::string>();
  return {};
}

/// Whether `value` holds lists or tables nested more than `limit` deep (walked without recursion).
bool deeper_than(const Tree& value, int limit) {
  std::vector<std::pair<const Tree*, int>> todo{{&value, 0}};
  while (!todo.empty()) {
    const auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    if (depth >= limit) return true;
    for (const Tree& inner : *v) todo.emplace_back(&inner, depth + 1);
  }
  return false;
}

/// The `options` table: any values, checked by the cast; a table under a name without a dot is a
/// back end's ([options.ollama] num_ctx = 8192 is "ollama.num_ctx").
Extracted read_options(const Tree& tree, Config& config) {
  const auto it = tree.find("options");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_object()) return wrong_type("options", "a table", kind_of(*it));
  const auto add = [&config](const std::string& name, const Tree& value) -> Extracted {
    if (value.is_null()) return {};
    const std::string key = "options." + name;
    if (deeper_than(value, 64))
      return ConfigError{key + " is nested more than 64 levels deep", key};
    config.options.push_back({name, value.dump(-1, ' ', false, Tree::error_handler_t::replace)});
    return {};
  };
  for (const auto& [name, value] : it->items()) {
    if (value.is_object() && name.find('.') == std::string::npos) {
      for (const auto& [member, inner] : value.items())
        if (auto r = add(name + "." + member, inner); !r) return r;
    } else if (auto r = add(name, value); !r) {
      return r;
    }
  }
  return {};
}

/// A section: absent or null leaves it absent; otherwise a table whose fields are read in order.
template <class S>
Extracted read_section(const Tree& tree, Config& config, const Section<S>& section) {
  const auto it = tree.find(section.name);
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_object()) return wrong_type(section.name, "a table", kind_of(*it));
  S record;
  for (const Field<S>& field : section.fields) {
    const auto value = it->find(field.name);
    const std::string key = std::string(section.name) + "." + field.name;
    if (auto r = field.read(value == it->end() ? nullptr : &*value, key, record); !r)
      return r.error();
  }
  config.*section.member = std::move(record);
  return {};
}

}  // namespace

std::vector<KeyInfo> keys() {
  std::vector<KeyInfo> all{{"model", "text", shown(default_model)}};
  for_each_section([&](const auto& section) {
    for (const auto& field : section.fields)
      all.push_back(
          {std::string(section.name) + "." + field.name, field.type, field.default_text()});
  });
  all.push_back({"options.NAME", "by option", "—"});
  return all;
}

Tree to_tree(const Config& config) {
  Tree tree = Tree::object();
  tree["model"] = tree_of(config.model);
  for_each_section([&](const auto& section) {
    Tree& slot = tree[section.name] = nullptr;
    if (const auto& record = config.*section.member) {
      slot = Tree::object();
      for (const auto& field : section.fields) slot[field.name] = field.write(*record);
    }
  });
  Tree& options = tree["options"] = nullptr;
  for (const OptionSetting& o : config.options) options[o.name] = Tree::parse(o.json);
  return tree;
}

boost::system::result<Config, ConfigError> extract(const Tree& tree) {
  if (!tree.is_object()) return ConfigError{"the settings are not a table"};
  Config config;
  Extracted result = read_model(tree, config);
  for_each_section([&](const auto& section) {
    if (result) result = read_section(tree, config, section);
  });
  if (result) result = read_options(tree, config);
  if (!result) return result.error();
  return config;
}

}  // namespace brolt::settings
