#pragma once
// The settings record: built-in defaults, overlaid by up to six settings files (or the one named
// with --config), merged as one key tree, then read strictly.

#include <boost/system/result.hpp>

#include <any>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/error.hpp"

namespace brolt {

/// The model selector a cast uses when neither --model, the grimoire nor the settings name one.
inline constexpr std::string_view default_model = "ollama/llama3.1";

// The records of the back ends' sections that have a member of Config. Each section's keys are
// declared by its back end's row (services/); a back end added later keeps its own record in
// Config::sections.

/// When an answer is rendered as Markdown: `auto` renders on a terminal whose TERM is not "dumb".
enum class RenderMode { automatic, always, never };

/// The `ollama` section: all three keys are required.
struct OllamaSettings {
  std::string model;
  std::string api_url;
  std::uint16_t api_port = 0;
};

/// The `giga` section: what a GigaChat cast is given (the library's client record is built from
/// it).
struct GigaChatSettings {
  std::optional<std::string> auth_token;
  std::optional<std::string> scope;
  std::optional<std::string> auth_url;
  std::optional<std::string> api_base_url;
};

/// The `openai` section: where a chat-completions cast goes, and its key. Both optional: the
/// hosted service's base URL is the default, and local servers need no key.
struct OpenAISettings {
  std::optional<std::string> api_url;
  std::optional<std::string> api_key;
};

struct TlsConfig {
  std::optional<std::string> ca_file;  ///< a PEM bundle trusted on top of the system's roots
};

/// Time limits of the HTTP exchanges, in seconds; absent: no limit.
struct NetConfig {
  std::optional<double> connect_timeout;  ///< resolve, connect, proxy tunnel, TLS handshake
  std::optional<double> idle_timeout;     ///< each wait for the next bytes of an answer
};

/// One value of the `options` table, a cast's generation option: its name ("temperature",
/// "ollama.num_ctx": a table of a back end's prefix is read as its dotted names) and its value as
/// compact JSON, checked by the cast.
struct OptionSetting {
  std::string name;
  std::string json;
};

/// Which kind of source set a settings value.
enum class Layer {
  defaults,  ///< built in, or from the environment by a back end's defaults
  project,   ///< brolt.toml, brolt.yaml or brolt.json, found from the working directory up
  user,      ///< config.toml, config.yml or config.json in the settings directory
  option,    ///< the one file named with --config
};

/// The source of one settings value.
struct Origin {
  Layer layer = Layer::defaults;
  std::filesystem::path file;  ///< empty for the defaults
};

struct SettingsLoad;

struct Config {
  /// The top-level `model`: the model selector of a cast when neither --model nor the grimoire
  /// names one. Absent when no layer sets it, or the last one sets it to null or empty text.
  std::optional<std::string> model;
  /// The settings file whose `model` is in effect; empty when not known.
  std::string model_file;
  std::optional<OllamaSettings> ollama;
  std::optional<GigaChatSettings> giga;
  std::optional<OpenAISettings> openai;  ///< absent by default
  std::optional<TlsConfig> tls;          ///< absent by default
  std::optional<NetConfig> net;          ///< absent by default
  /// The sections of the back ends that have no member above, by section name, each holding its
  /// record when present (settings::Section<S> reads and writes them).
  std::map<std::string, std::any, std::less<>> sections;
  /// The top-level `render`: when answers are rendered; absent (auto) by default.
  std::optional<RenderMode> render;
  /// The `options` table, by name; a null value is none. Where each came from: the origin of
  /// "options.<name>".
  std::vector<OptionSetting> options;

  /// `net.connect_timeout` / `net.idle_timeout` in milliseconds, when set.
  std::optional<std::chrono::milliseconds> connect_timeout() const;
  std::optional<std::chrono::milliseconds> idle_timeout() const;

  /// Where each value that a settings file set came from, by dotted key ("giga.auth_url"); a
  /// key that kept its default (or took it from the environment) is not listed.
  std::map<std::string, Origin, std::less<>> origins;

  /// The CA file of `tls.ca_file`, or empty when none is set.
  std::string ca_file() const { return tls && tls->ca_file ? *tls->ca_file : std::string(); }

  /// The defaults: each back end's built-in section (its row's), the rest absent.
  static Config defaults();
  /// Loads the settings: the defaults, then the six files in order, or the one `config_path`.
  static boost::system::result<Config, ConfigError> parse(
      const std::optional<std::filesystem::path>& config_path);
  /// The same load, with every file that failed and the notes of which files were read.
  static SettingsLoad load(const std::optional<std::filesystem::path>& config_path);
};

/// A settings file that failed to load, or (with no file) a failure of the load as a whole.
struct SettingsProblem {
  std::optional<std::filesystem::path> file;
  std::string reason;
  /// "Settings ignored: \"<path>\": <reason>\n", or "Settings ignored: <reason>\n".
  std::string line() const;
};

/// Everything a load found out: the settings (absent when anything failed), what failed, and
/// notes for the debug log on which files were read or skipped, in order.
struct SettingsLoad {
  std::optional<Config> config;
  std::vector<SettingsProblem> problems;
  std::vector<std::string> notes;
};

namespace settings {

enum class Format;  // settings/configfile.hpp

/// The settings that one file's bytes give over the defaults, read as Config::parse reads them.
boost::system::result<Config, ConfigError> load(std::string_view bytes, Format format);

}  // namespace settings
}  // namespace brolt
