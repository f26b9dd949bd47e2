// Loading the settings. The defaults are turned into the same key tree that settings files give
// (an absent value is a null), every file found is read into a tree and merged over it in order
// (tables merge key by key, anything else replaces, a null included), and the result is read
// strictly into Config. Any failure fails the whole load; the driver then uses the defaults.

#include "config.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "configfile.hpp"
#include "dirs.hpp"
#include "text/utf8.hpp"

namespace brolt {
namespace {

using settings::Format;
using settings::Tree;

// Gives the variable only when it is set and valid UTF-8; an unset and an invalid value both give
// nullopt, so in defaults() the token stays absent and the scope falls back to
// "GIGACHAT_API_PERS".
std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// An absent value becomes a null, which the readers below treat like a missing key.
Tree optional_text(const std::optional<std::string>& value) {
  return value ? Tree(*value) : Tree(nullptr);
}

// Puts the defaults into the same tree shape a settings file gives, so defaults and files merge by
// one rule. A section the defaults lack is a null, not an empty table, so a file's table for it
// replaces the null whole instead of merging into it.
Tree to_tree(const Config& config) {
  Tree tree = Tree::object();
  tree["model"] = optional_text(config.model);
  tree["ollama"] = nullptr;
  tree["giga"] = nullptr;
  tree["tls"] = nullptr;
  if (config.ollama) {
    tree["ollama"] = {{"model", config.ollama->model},
                      {"api_url", config.ollama->api_url},
                      {"api_port", config.ollama->api_port}};
  }
  if (config.giga) {
    tree["giga"] = {{"auth_token", optional_text(config.giga->auth_token)},
                    {"scope", optional_text(config.giga->scope)},
                    {"auth_url", optional_text(config.giga->auth_url)},
                    {"api_base_url", optional_text(config.giga->api_base_url)}};
  }
  if (config.tls) tree["tls"] = {{"ca_file", optional_text(config.tls->ca_file)}};
  tree["net"] = nullptr;  // (the defaults set no limit)
  return tree;
}

/// Merges `top` over `base`: tables key by key, any other value of `top` replaces.
void merge(Tree& base, Tree&& top) {
  // Only two tables recurse. For example, base {ollama: {model: a, api_url: u}} under top {ollama:
  // {model: b}} keeps api_url u and takes model b, while a null ollama in top drops the whole
  // section.
  if (!base.is_object() || !top.is_object()) {
    base = std::move(top);
    return;
  }
  // Keys only in `top` are moved in, and keys only in `base` stay as they are.
  for (auto& [key, value] : top.items()) {
    auto it = base.find(key);
    if (it == base.end())
      base[key] = std::move(value);
    else
      merge(*it, std::move(value));
  }
}

// ---- strict reading of the merged tree

using Extracted = boost::system::result<void, ConfigError>;

// For example, ("ollama", "api_port", "missing field") gives "missing field `ollama.api_port`".
ConfigError field_error(std::string_view section, std::string_view field, std::string_view what) {
  return ConfigError{std::string(what) + " `" + std::string(section) + "." + std::string(field) +
                     "`"};
}

// Unlike optional_field, a null here is an error ("expected text for"), as is an absent key.
boost::system::result<std::string, ConfigError> required_text(const Tree& table,
                                                              std::string_view section,
                                                              const char* field) {
  const auto it = table.find(field);
  if (it == table.end()) return field_error(section, field, "missing field");
  if (!it->is_string()) return field_error(section, field, "expected text for");
  return boost::system::result<std::string, ConfigError>(boost::system::in_place_value,
                                                         it->get<std::string>());
}

boost::system::result<std::optional<std::string>, ConfigError> optional_field(
    const Tree& table, std::string_view section, const char* field) {
  const auto it = table.find(field);
  // A null, whether left by the defaults or written in a file, reads as absent.
  if (it == table.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return field_error(section, field, "expected text for");
  return std::optional<std::string>(it->get<std::string>());
}

Extracted read_model(const Tree& tree, Config& config) {
  const auto it = tree.find("model");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_string()) return ConfigError{"expected text for `model`"};
  // An empty text is accepted but leaves config.model unset, just as no model would.
  if (!it->get_ref<const std::string&>().empty()) config.model = it->get<std::string>();
  return {};
}

Extracted read_ollama(const Tree& tree, Config& config) {
  const auto it = tree.find("ollama");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_object()) return ConfigError{"expected a table for `ollama`"};
  OllamaConfig ollama;
  auto model = required_text(*it, "ollama", "model");
  if (!model) return model.error();
  auto api_url = required_text(*it, "ollama", "api_url");
  if (!api_url) return api_url.error();
  const auto port = it->find("api_port");
  // The tree tells unsigned integers from signed ones, so both are checked. 11434 passes, while
  // -1, 70000 and a non-integer such as 8080.5 fail.
  if (port == it->end()) return field_error("ollama", "api_port", "missing field");
  if (port->is_number_unsigned() && port->get<std::uint64_t>() <= 65535)
    ollama.api_port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  else if (port->is_number_integer() && !port->is_number_unsigned() &&
           port->get<std::int64_t>() >= 0 && port->get<std::int64_t>() <= 65535)
    ollama.api_port = static_cast<std::uint16_t>(port->get<std::int64_t>());
  else
    return field_error("ollama", "api_port", "expected an integer from 0 to 65535 for");
  // Nothing reaches `config` until every field has passed.
  ollama.model = std::move(*model);
  ollama.api_url = std::move(*api_url);
  config.ollama = std::move(ollama);
  return {};
}

Extracted read_giga(const Tree& tree, Config& config) {
  const auto it = tree.find("giga");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_object()) return ConfigError{"expected a table for `giga`"};
  GigaChatConfig giga;
  // Each field name paired with its slot in `giga`, read in this order; the first bad field's
  // error is returned.
  const std::pair<const char*, std::optional<std::string>*> fields[] = {
      {"auth_token", &giga.auth_token},
      {"scope", &giga.scope},
      {"auth_url", &giga.auth_url},
      {"api_base_url", &giga.api_base_url}};
  for (const auto& [name, slot] : fields) {
    auto value = optional_field(*it, "giga", name);
    if (!value) return value.error();
    *slot = std::move(*value);
  }
  config.giga = std::move(giga);
  return {};
}

Extracted read_tls(const Tree& tree, Config& config) {
  const auto it = tree.find("tls");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_object()) return ConfigError{"expected a table for `tls`"};
  auto ca_file = optional_field(*it, "tls", "ca_file");
  if (!ca_file) return ca_file.error();
  config.tls = TlsConfig{std::move(*ca_file)};
  return {};
}

// ---- the net section: time limits

/// A limit in seconds: a number above zero, at most a year (so milliseconds cannot overflow).
boost::system::result<std::optional<double>, ConfigError> seconds_field(const Tree& table,
                                                                        const char* field) {
  const auto it = table.find(field);
  if (it == table.end() || it->is_null()) return std::optional<double>();
  // 0, negative numbers, NaN and non-numbers all fail the test below. An integer such as 30 is
  // read as 30.0.
  const double year = 365.0 * 24 * 3600;
  if (it->is_number()) {
    const double seconds = it->get<double>();
    if (seconds > 0 && seconds <= year) return std::optional<double>(seconds);
  }
  return field_error("net", field, "expected a number of seconds above 0 for");
}

Extracted read_net(const Tree& tree, Config& config) {
  const auto it = tree.find("net");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_object()) return ConfigError{"expected a table for `net`"};
  NetConfig net;
  auto connect = seconds_field(*it, "connect_timeout");
  if (!connect) return connect.error();
  auto idle = seconds_field(*it, "idle_timeout");
  if (!idle) return idle.error();
  // A net table without either key still sets config.net, but with both limits absent; the
  // timeouts then come out the same as with no net at all.
  net.connect_timeout = *connect;
  net.idle_timeout = *idle;
  config.net = net;
  return {};
}

// For example, 2.5 s gives 2500 ms, and 0.0004 s rounds to 0 and is raised to 1.
std::optional<std::chrono::milliseconds> in_milliseconds(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  // At least 1 ms, so that a tiny limit is still a limit.
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(*seconds * 1000)));
}

// Sections are read in a fixed order and the first error ends the read. Keys other than these
// five, and unknown fields inside a section, are not checked.
boost::system::result<Config, ConfigError> extract(const Tree& tree) {
  if (!tree.is_object()) return ConfigError{"the settings are not a table"};
  Config config;
  if (auto r = read_model(tree, config); !r) return r.error();
  if (auto r = read_ollama(tree, config); !r) return r.error();
  if (auto r = read_giga(tree, config); !r) return r.error();
  if (auto r = read_tls(tree, config); !r) return r.error();
  if (auto r = read_net(tree, config); !r) return r.error();
  return config;
}

// ---- finding the files

bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

/// `name` in the working directory or the nearest of its parents; an absolute `name` as it is.
std::optional<std::filesystem::path> look_up(const std::filesystem::path& name) {
  // An absolute path is not searched for: it counts only if it is a regular file there.
  if (name.is_absolute()) return is_file(name) ? std::optional(name) : std::nullopt;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  while (true) {
    std::filesystem::path candidate = dir / name;
    if (is_file(candidate)) return candidate;
    // A root such as "/" has no relative part, so the search stops after the root itself was
    // tried.
    if (!dir.has_relative_path()) return std::nullopt;  // the root
    dir = dir.parent_path();
  }
}

/// The format named by the extension of `path`'s last component, compared exactly.
std::optional<Format> format_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  // A name that starts with its only dot (".toml") has no extension. The comparison is
  // case-sensitive, so "brolt.TOML" gives nullopt.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext == "toml") return Format::toml;
  if (ext == "yaml" || ext == "yml") return Format::yaml;
  if (ext == "json") return Format::json;
  return std::nullopt;
}

// One candidate settings file. An empty path means it was not found, and parse skips it.
struct Source {
  std::optional<std::filesystem::path> path;
  Format format;
};

}  // namespace

// Called by boost::system::result when value() is taken from a result holding a ConfigError; it
// turns the error into std::runtime_error carrying its message.
void throw_exception_from_error(const ConfigError& e, const boost::source_location&) {
  throw std::runtime_error(e.message);
}

// Only the giga section gets defaults; model, ollama, tls and net stay absent.
Config Config::defaults() {
  Config config;
  config.giga = GigaChatConfig{
      utf8_env("GIGACHAT_AUTH_TOKEN"),
      utf8_env("GIGACHAT_API_SCOPE").value_or("GIGACHAT_API_PERS"),
      std::string(default_giga_auth_url),
      std::string(default_giga_api_base_url),
  };
  return config;
}

std::optional<std::chrono::milliseconds> Config::connect_timeout() const {
  return in_milliseconds(net ? net->connect_timeout : std::nullopt);
}

std::optional<std::chrono::milliseconds> Config::idle_timeout() const {
  return in_milliseconds(net ? net->idle_timeout : std::nullopt);
}

boost::system::result<Config, ConfigError> Config::parse(
    const std::optional<std::filesystem::path>& config_path) {
  std::vector<Source> sources;
  if (config_path) {
    const auto format = format_of(*config_path);
    // The extension decides the format before any lookup. A named file that is not found leaves
    // the path empty, so the load goes on with the defaults alone rather than failing.
    if (!format) return ConfigError{"invalid config file type"};
    sources.push_back({look_up(*config_path), *format});
  } else {
    const auto dir = settings_dir();
    if (!dir) return ConfigError{"could not resolve project directories"};
    const auto user_file = [&](const char* name) -> std::optional<std::filesystem::path> {
      std::filesystem::path path = *dir / name;
      return is_file(path) ? std::optional(path) : std::nullopt;
    };
    // Later sources merge over earlier ones, so the user directory's files override the project
    // files found upward from the working directory. For example, a model in both brolt.toml and
    // config.json comes from config.json.
    sources = {{look_up("brolt.toml"), Format::toml},   {look_up("brolt.yaml"), Format::yaml},
               {look_up("brolt.json"), Format::json},   {user_file("config.toml"), Format::toml},
               {user_file("config.yml"), Format::yaml}, {user_file("config.json"), Format::json}};
  }

  Tree tree = to_tree(defaults());
  // This is set from the key's presence alone, so a null or empty model also names its file. It is
  // copied into the result only when config.model ends up set.
  std::string model_file;  // the last file that sets `model`
  for (const Source& source : sources) {
    if (!source.path) continue;
    auto layer = settings::read_file(*source.path, source.format);
    if (!layer) return layer.error();
    // Checked before the merge, which moves the layer away.
    if (layer->contains("model")) model_file = source.path->string();
    merge(tree, std::move(*layer));
  }
  auto config = extract(tree);
  if (config && config->model) config->model_file = std::move(model_file);
  return config;
}

namespace settings {

// The same merge and strict read as Config::parse, for one settings text and no files; model_file
// is never set here.
boost::system::result<Config, ConfigError> load(std::string_view bytes, Format format) {
  auto layer = parse(bytes, format);
  if (!layer) return layer.error();
  Tree tree = to_tree(Config::defaults());
  merge(tree, std::move(*layer));
  return extract(tree);
}

}  // namespace settings
}  // namespace brolt
