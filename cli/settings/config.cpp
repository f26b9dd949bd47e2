// Loading the settings. The defaults are turned into the same key tree that settings files give
// (an absent value is a null), every file found is read into a tree and merged over it in order
// (tables merge key by key, anything else replaces, a null included; merge.cpp), and the result
// is read strictly into Config by the table of keys (keys.cpp). Any failure fails the whole load;
// the driver then uses the defaults.
//
// Failures are told per file: every file is read even after one failed, and the merge remembers
// which file set each key, so a value of the wrong type is blamed on the file that set it. That
// file is then left out and the rest merged again, until the rest reads cleanly: each file that
// failed gets one problem, with the first reason found in it.

#include "settings/config.hpp"

#include <algorithm>
#include <set>
#include <string_view>

#include "settings/configfile.hpp"
#include "settings/dirs.hpp"
#include "settings/keys.hpp"
#include "settings/merge.hpp"
#include "text/quote.hpp"

namespace brolt {
namespace {

using settings::Format;
using settings::Setters;
using settings::Tree;

std::optional<std::chrono::milliseconds> in_milliseconds(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  // Rounded to the nearest millisecond, and at least 1 ms, so that a tiny limit is still a limit.
  // (The settings keep a limit within (0, a year], so the sum cannot overflow; rounding by hand
  // keeps the math library, which nothing else needs, out of every start of the program.)
  return std::chrono::milliseconds(
      std::max<long long>(1, static_cast<long long>(*seconds * 1000 + 0.5)));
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
  settings::set_defaults(config);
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
    Tree tree = settings::to_tree(defaults());
    Setters setters;
    for (const Layered& layer : layers)
      settings::merge(tree, Tree(layer.tree), &setters, static_cast<int>(layer.source));
    auto config = settings::extract(tree);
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
    const auto culprit = settings::blame(config.error(), setters);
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
