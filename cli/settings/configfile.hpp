#pragma once
// One settings file read into the key tree that the settings are merged in: TOML, YAML or JSON
// bytes to a nlohmann::json table. Bad input (syntax errors, nesting deeper than max_depth,
// aliases that expand past a node budget, text that is not UTF-8) is an error, never a crash.

#include <nlohmann/json.hpp>

#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "settings/error.hpp"

namespace brolt::settings {

enum class Format { toml, yaml, json };

/// Deepest nesting of tables and lists a settings file may have.
inline constexpr int max_depth = 128;
/// Largest settings file that is read.
inline constexpr std::uintmax_t max_file_size = 1024 * 1024;

using Tree = nlohmann::json;
using TreeResult = boost::system::result<Tree, ConfigError>;

/// The tree of a TOML document (dates and times become binary values: never text nor numbers).
TreeResult parse_toml(std::string_view bytes);
/// The tree of a YAML document (core schema: plain scalars may be null, booleans or numbers;
/// quoted ones are text); an empty document is an empty table.
TreeResult parse_yaml(std::string_view bytes);
/// The tree of a JSON document.
TreeResult parse_json(std::string_view bytes);

/// The tree of one settings file's bytes in `format`; the top level must be a table.
TreeResult parse(std::string_view bytes, Format format);
/// Reads the file at `path` and parses it in `format`; the top level must be a table.
TreeResult read_file(const std::filesystem::path& path, Format format);

}  // namespace brolt::settings
