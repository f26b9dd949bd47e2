// How it works: the sections are the back ends' (each row of the table of back ends declares its
// own, services/) and the program's own, `tls` and `net`, declared here; each is a table of
// fields (settings/section.hpp). Reading, writing the defaults and the README's list of keys all
// walk the same rows. Sections are read in order and the first wrong value ends the read, so its
// error is the one told.

#include "settings/keys.hpp"

#include <optional>
#include <string_view>

#include "services/service.hpp"
#include "text/quote.hpp"

namespace brolt::settings {
namespace {

std::string no_limit() { return "— (no limit)"; }

/// When answers are rendered: "auto", "always" or "never"; absent or null is auto.
Read<std::optional<RenderMode>> render_mode(const Tree* value, const std::string& key) {
  constexpr std::string_view expected = "\"auto\", \"always\" or \"never\"";
  if (!value || value->is_null()) return std::optional<RenderMode>();
  if (!value->is_string()) return wrong_type(key, expected, kind_of(*value));
  const auto& word = value->get_ref<const std::string&>();
  if (word == "auto") return std::optional<RenderMode>(RenderMode::automatic);
  if (word == "always") return std::optional<RenderMode>(RenderMode::always);
  if (word == "never") return std::optional<RenderMode>(RenderMode::never);
  return wrong_type(key, expected, "text " + text::quoted(word));
}

/// The keys at the top level after `model`, read from the settings record itself.
const Field<Config> top_fields[] = {
    {"render", "`auto`, `always` or `never`", [] { return shown("auto"); },
     [](const Tree* v, const std::string& k, Config& c) {
       return into(render_mode(v, k), c.render);
     },
     [](const Config& c) {
       if (!c.render) return Tree(nullptr);
       return Tree(*c.render == RenderMode::always  ? "always"
                   : *c.render == RenderMode::never ? "never"
                                                    : "auto");
     }},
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

const Section<TlsConfig> tls_section{"tls", tls_fields, &Config::tls};
const Section<NetConfig> net_section{"net", net_fields, &Config::net};

/// Each section in the order they are read (and listed): the back ends', then tls and net.
template <class F>
void for_each_section(F&& f) {
  for (const Service* row : services()) f(*row->section);
  f(static_cast<const SectionTable&>(tls_section));
  f(static_cast<const SectionTable&>(net_section));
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

}  // namespace

std::vector<KeyInfo> keys() {
  std::vector<KeyInfo> all{{"model", "text", shown(default_model)}};
  for (const auto& field : top_fields)
    all.push_back({field.name, field.type, field.default_text()});
  for_each_section([&](const SectionTable& section) { section.keys(all); });
  all.push_back({"options.NAME", "by option", "—"});
  return all;
}

Tree to_tree(const Config& config) {
  Tree tree = Tree::object();
  tree["model"] = tree_of(config.model);
  for (const auto& field : top_fields) tree[field.name] = field.write(config);
  for_each_section([&](const SectionTable& section) { section.write(config, tree); });
  Tree& options = tree["options"] = nullptr;
  for (const OptionSetting& o : config.options) options[o.name] = Tree::parse(o.json);
  return tree;
}

boost::system::result<Config, ConfigError> extract(const Tree& tree) {
  if (!tree.is_object()) return ConfigError{"the settings are not a table"};
  Config config;
  Extracted result = read_model(tree, config);
  for (const auto& field : top_fields) {
    if (!result) break;
    const auto value = tree.find(field.name);
    result = field.read(value == tree.end() ? nullptr : &*value, field.name, config);
  }
  for_each_section([&](const SectionTable& section) {
    if (result) result = section.read(tree, config);
  });
  if (result) result = read_options(tree, config);
  if (!result) return result.error();
  return config;
}

void set_defaults(Config& config) {
  for (const Service* row : services()) row->section->set_default(config);
}

}  // namespace brolt::settings
