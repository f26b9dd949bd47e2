// Loading the settings. The defaults are turned into the same key tree that settings files give
// (an absent value is a null), every file found is read into a tree and merged over it in order
// (tables merge key by key, anything else replaces, a null included), and the result is read
// strictly into Config. Any failure fails the whole load; the driver then uses the defaults.
//
// Failures are told per file: every file is read even after one failed, and the merge remembers
// which file set each key, so a value of the wrong type is blamed on the file that set it. That
// file is then left out and the rest merged again, until the rest reads cleanly: each file that
// failed gets one problem, with the first reason found in it.

#include "settings/config.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

#include "settings/configfile.hpp"
#include "settings/dirs.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace brolt {
namespace {

using settings::Format;
using settings::Tree;

std::optional<std::string> utf8_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Tree optional_text(const std::optional<std::string>& value) {
  return value ? Tree(*value) : Tree(nullptr);
}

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

/// Which sources set each key of the merged tree, by dotted key: for a table every source that
/// added to it, for any other value the one whose value stands.
using Setters = std::map<std::string, std::vector<int>, std::less<>>;

std::string child_key(const std::string& prefix, const std::string& key) {
  return prefix.empty() ? key : prefix + "." + key;
}

/// Records `source` as the setter of `prefix` and of everything inside `value`.
void record(Setters& setters, const std::string& prefix, const Tree& value, int source) {
  if (!prefix.empty()) setters[prefix] = {source};
  if (value.is_object())
    for (const auto& [key, inner] : value.items())
      record(setters, child_key(prefix, key), inner, source);
}

/// Forgets the setters of `prefix` and of every key inside it.
void forget(Setters& setters, const std::string& prefix) {
  auto it = setters.lower_bound(prefix);
  while (it != setters.end() && (it->first == prefix || it->first.starts_with(prefix + ".")))
    it = setters.erase(it);
}

/// Merges `top` over `base`: tables key by key, any other value of `top` replaces. With
/// `setters`, notes `source` as the setter of what `top` brought.
void merge(Tree& base, Tree&& top, Setters* setters = nullptr, int source = -1,
           const std::string& prefix = {}) {
  if (!base.is_object() || !top.is_object()) {
    if (setters) {
      forget(*setters, prefix);
      record(*setters, prefix, top, source);
    }
    base = std::move(top);
    return;
  }
  if (setters && !prefix.empty()) (*setters)[prefix].push_back(source);
  for (auto& [key, value] : top.items()) {
    auto it = base.find(key);
    if (it == base.end()) {
      if (setters) record(*setters, child_key(prefix, key), value, source);
      base[key] = std::move(value);
    } else {
      merge(*it, std::move(value), setters, source, child_key(prefix, key));
    }
  }
}

// ---- strict reading of the merged tree

using Extracted = boost::system::result<void, ConfigError>;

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

ConfigError missing_field(std::string_view section, std::string_view field) {
  std::string key = std::string(section) + "." + std::string(field);
  return ConfigError{key + " is missing", key};
}

/// "`key` must be `expected`, not `found`".
ConfigError wrong_type(std::string key, std::string_view expected, std::string_view found) {
  std::string message = key + " must be " + std::string(expected) + ", not " + std::string(found);
  return ConfigError{std::move(message), std::move(key)};
}

boost::system::result<std::string, ConfigError> required_text(const Tree& table,
                                                              std::string_view section,
                                                              const char* field) {
  const auto it = table.find(field);
  if (it == table.end()) return missing_field(section, field);
  if (!it->is_string()) return wrong_type(std::string(section) + "." + field, "text", kind_of(*it));
  return boost::system::result<std::string, ConfigError>(boost::system::in_place_value,
                                                         it->get<std::string>());
}

boost::system::result<std::optional<std::string>, ConfigError> optional_field(
    const Tree& table, std::string_view section, const char* field) {
  const auto it = table.find(field);
  if (it == table.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return wrong_type(std::string(section) + "." + field, "text", kind_of(*it));
  return std::optional<std::string>(it->get<std::string>());
}

Extracted read_model(const Tree& tree, Config& config) {
  const auto it = tree.find("model");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_string()) return wrong_type("model", "text", kind_of(*it));
  if (!it->get_ref<const std::string&>().empty()) config.model = it->get<std::string>();
  return {};
}

/// The error for a section that is not a table.
ConfigError not_a_table(const char* section, const Tree& value) {
  return wrong_type(section, "a table", kind_of(value));
}

Extracted read_ollama(const Tree& tree, Config& config) {
  const auto it = tree.find("ollama");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_object()) return not_a_table("ollama", *it);
  OllamaConfig ollama;
  auto model = required_text(*it, "ollama", "model");
  if (!model) return model.error();
  auto api_url = required_text(*it, "ollama", "api_url");
  if (!api_url) return api_url.error();
  const auto port = it->find("api_port");
  if (port == it->end()) return missing_field("ollama", "api_port");
  if (port->is_number_unsigned() && port->get<std::uint64_t>() <= 65535)
    ollama.api_port = static_cast<std::uint16_t>(port->get<std::uint64_t>());
  else if (port->is_number_integer() && !port->is_number_unsigned() &&
           port->get<std::int64_t>() >= 0 && port->get<std::int64_t>() <= 65535)
    ollama.api_port = static_cast<std::uint16_t>(port->get<std::int64_t>());
  else if (port->is_number_integer())
    return wrong_type("ollama.api_port", "an integer from 0 to 65535", port->dump());
  else if (port->is_string())
    return wrong_type("ollama.api_port", "an integer from 0 to 65535",
                      "text " + text::quoted(port->get<std::string>()));
  else
    return wrong_type("ollama.api_port", "an integer from 0 to 65535", kind_of(*port));
  ollama.model = std::move(*model);
  ollama.api_url = std::move(*api_url);
  config.ollama = std::move(ollama);
  return {};
}

Extracted read_giga(const Tree& tree, Config& config) {
  const auto it = tree.find("giga");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_object()) return not_a_table("giga", *it);
  GigaChatConfig giga;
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
  if (!it->is_object()) return not_a_table("tls", *it);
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
  const double year = 365.0 * 24 * 3600;
  if (it->is_number()) {
    const double seconds = it->get<double>();
    if (seconds > 0 && seconds <= year) return std::optional<double>(seconds);
  }
  return wrong_type("net." + std::string(field), "a number of seconds above 0 and at most a year",
                    it->is_number() ? it->dump() : std::string(kind_of(*it)));
}

Extracted read_net(const Tree& tree, Config& config) {
  const auto it = tree.find("net");
  if (it == tree.end() || it->is_null()) return {};
  if (!it->is_object()) return not_a_table("net", *it);
  NetConfig net;
  auto connect = seconds_field(*it, "connect_timeout");
  if (!connect) return connect.error();
  auto idle = seconds_field(*it, "idle_timeout");
  if (!idle) return idle.error();
  net.connect_timeout = *connect;
  net.idle_timeout = *idle;
  config.net = net;
  return {};
}

std::optional<std::chrono::milliseconds> in_milliseconds(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  // At least 1 ms, so that a tiny limit is still a limit.
  return std::chrono::milliseconds(std::max<long long>(1, std::llround(*seconds * 1000)));
}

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
  if (name.is_absolute()) return is_file(name) ? std::optional(name) : std::nullopt;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::current_path(ec);
  if (ec) return std::nullopt;
  while (true) {
    std::filesystem::path candidate = dir / name;
    if (is_file(candidate)) return candidate;
    if (!dir.has_relative_path()) return std::nullopt;  // the root
    dir = dir.parent_path();
  }
}

/// The format named by the extension of `path`'s last component, compared exactly.
std::optional<Format> format_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext == "toml") return Format::toml;
  if (ext == "yaml" || ext == "yml") return Format::yaml;
  if (ext == "json") return Format::json;
  return std::nullopt;
}

struct Source {
  std::string name;                           ///< as looked for, for the notes
  std::optional<std::filesystem::path> path;  ///< where it was found
  Format format;
  Layer layer;
};

std::string_view format_name(Format format) {
  return format == Format::toml ? "TOML" : format == Format::yaml ? "YAML" : "JSON";
}

/// The files to read, in order; or the problem that leaves nothing to read.
boost::system::result<std::vector<Source>, SettingsProblem> sources_for(
    const std::optional<std::filesystem::path>& config_path) {
  if (config_path) {
    const auto format = format_of(*config_path);
    if (!format)
      return SettingsProblem{*config_path,
                             "invalid config file type (the name must end in .toml, .yaml, .yml "
                             "or .json)"};
    return std::vector<Source>{
        {config_path->string(), look_up(*config_path), *format, Layer::option}};
  }
  const auto dir = settings_dir();
  if (!dir)
    return SettingsProblem{std::nullopt,
                           "could not resolve project directories (no usable XDG_CONFIG_HOME, "
                           "HOME or user database entry)"};
  const auto project = [&](const char* name, Format format) {
    return Source{name, look_up(name), format, Layer::project};
  };
  const auto user = [&](const char* name, Format format) {
    std::filesystem::path path = *dir / name;
    return Source{path.string(), is_file(path) ? std::optional(path) : std::nullopt, format,
                  Layer::user};
  };
  return std::vector<Source>{
      project("brolt.toml", Format::toml), project("brolt.yaml", Format::yaml),
      project("brolt.json", Format::json), user("config.toml", Format::toml),
      user("config.yml", Format::yaml),    user("config.json", Format::json)};
}

/// Why a source was not found, for the notes and for a --config file.
std::string not_found(const Source& source) {
  if (source.layer == Layer::user || std::filesystem::path(source.name).is_absolute())
    return "no such file";
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return "no such file (the working directory is unknown)";
  return "no such file in " + text::quoted(cwd.string()) + " or above it";
}

struct Layered {
  std::size_t source;
  Tree tree;
};

/// The source to blame for `error`: the one whose value stands at its key, or, for a missing
/// key, the one source that made its table. Nothing when no single source is to blame.
std::optional<int> blame(const ConfigError& error, const Setters& setters) {
  std::string key = error.key;
  while (!key.empty()) {
    if (auto it = setters.find(key); it != setters.end()) {
      const std::set<int> distinct(it->second.begin(), it->second.end());
      if (distinct.size() == 1) return *distinct.begin();
      return std::nullopt;
    }
    const std::size_t dot = key.rfind('.');
    key = dot == std::string::npos ? std::string() : key.substr(0, dot);
  }
  return std::nullopt;
}

/// "\"a\" and \"b\"": the files that added to `key`'s table.
std::string files_setting(const std::string& key, const Setters& setters,
                          const std::vector<Source>& sources) {
  const std::string section = key.substr(0, key.find('.'));
  std::string text;
  if (auto it = setters.find(section); it != setters.end()) {
    const std::set<int> distinct(it->second.begin(), it->second.end());
    for (int i : distinct) {
      if (i < 0) continue;
      if (!text.empty()) text += " and ";
      text += text::quoted(sources[static_cast<std::size_t>(i)].path->string());
    }
  }
  return text;
}

}  // namespace

std::string SettingsProblem::line() const {
  if (!file) return "Settings ignored: " + reason + "\n";
  return "Settings ignored: " + text::quoted(file->string()) + ": " + reason + "\n";
}

void throw_exception_from_error(const ConfigError& e, const boost::source_location&) {
  throw std::runtime_error(e.message);
}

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

SettingsLoad Config::load(const std::optional<std::filesystem::path>& config_path) {
  SettingsLoad load;
  auto sources = sources_for(config_path);
  if (!sources) {
    load.problems.push_back(sources.error());
    load.notes.push_back("no settings file read: " + sources.error().reason);
    return load;
  }
  if (config_path)
    load.notes.push_back("--config names " + text::quoted(config_path->string()) +
                         ": the six usual settings files are not read");

  std::vector<Layered> layers;
  for (std::size_t i = 0; i < sources->size(); ++i) {
    const Source& source = (*sources)[i];
    if (!source.path) {
      const std::string why = not_found(source);
      load.notes.push_back("skipped " + text::quoted(source.name) + ": " + why);
      if (source.layer == Layer::option) load.problems.push_back({source.name, why});
      continue;
    }
    auto tree = settings::read_file(*source.path, source.format);
    if (!tree) {
      load.notes.push_back("ignored " + text::quoted(source.path->string()) + ": " +
                           tree.error().message);
      load.problems.push_back({*source.path, tree.error().message});
      continue;
    }
    load.notes.push_back("read " + text::quoted(source.path->string()) + " (" +
                         std::string(format_name(source.format)) + ")");
    layers.push_back({i, std::move(*tree)});
  }

  // Merge what was read; a file whose value is wrong is left out and the rest merged again.
  while (true) {
    Tree tree = to_tree(defaults());
    Setters setters;
    for (const Layered& layer : layers)
      merge(tree, Tree(layer.tree), &setters, static_cast<int>(layer.source));
    auto config = extract(tree);
    if (config) {
      if (!load.problems.empty()) break;
      for (const auto& [key, by] : setters) {
        const Source& source = (*sources)[static_cast<std::size_t>(by.back())];
        config->origins[key] = Origin{source.layer, *source.path};
      }
      if (const auto model = config->origins.find("model");
          config->model && model != config->origins.end())
        config->model_file = model->second.file.string();
      load.config = std::move(*config);
      break;
    }
    const auto culprit = blame(config.error(), setters);
    if (!culprit || *culprit < 0) {
      std::string reason = config.error().message;
      const std::string files = files_setting(config.error().key, setters, *sources);
      if (!files.empty()) reason += " (its section comes from " + files + ")";
      load.problems.push_back({std::nullopt, reason});
      load.notes.push_back("ignored the merged settings: " + reason);
      break;
    }
    const Source& source = (*sources)[static_cast<std::size_t>(*culprit)];
    load.problems.push_back({*source.path, config.error().message});
    load.notes.push_back("ignored " + text::quoted(source.path->string()) + ": " +
                         config.error().message);
    std::erase_if(layers, [&](const Layered& l) { return static_cast<int>(l.source) == *culprit; });
  }
  if (!load.problems.empty()) load.notes.push_back("using the built-in defaults");
  // One line per file, in the order the files are read; a failure of no one file comes last.
  const auto rank = [&](const SettingsProblem& p) {
    if (!p.file) return sources->size();
    for (std::size_t i = 0; i < sources->size(); ++i)
      if ((*sources)[i].path == p.file || (*sources)[i].name == p.file->string()) return i;
    return sources->size();
  };
  std::stable_sort(load.problems.begin(), load.problems.end(),
                   [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  return load;
}

boost::system::result<Config, ConfigError> Config::parse(
    const std::optional<std::filesystem::path>& config_path) {
  SettingsLoad loaded = load(config_path);
  if (loaded.config) return std::move(*loaded.config);
  const SettingsProblem& first = loaded.problems.front();
  return ConfigError{first.file ? first.file->string() + ": " + first.reason : first.reason};
}

namespace settings {

boost::system::result<Config, ConfigError> load(std::string_view bytes, Format format) {
  auto layer = parse(bytes, format);
  if (!layer) return layer.error();
  Tree tree = to_tree(Config::defaults());
  merge(tree, std::move(*layer));
  return extract(tree);
}

}  // namespace settings
}  // namespace brolt
