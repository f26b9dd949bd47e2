#pragma once
// Where the per-user files live.

#include <filesystem>
#include <optional>

namespace brolt {

/// The per-user configuration directory: XDG_CONFIG_HOME when it is an absolute path, else
/// ".config" in the home directory (HOME when set and not empty, else the user database).
std::optional<std::filesystem::path> user_config_dir();
/// The settings directory, "brolt" in the per-user configuration directory.
std::optional<std::filesystem::path> settings_dir();

}  // namespace brolt
