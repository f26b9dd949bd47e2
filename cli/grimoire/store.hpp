#pragma once
// The grimoire store: the folder "grimoires" in the settings directory, created with the default
// grimoire on first use. Failures it cannot go on from throw Fatal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "grimoire/document.hpp"
#include "grimoire/file.hpp"

namespace brolt {

/// The store's folder in the settings directory.
inline constexpr std::string_view store_name = "grimoires";

/// The default grimoire's name and its file's exact text.
inline constexpr std::string_view default_grimoire_name = "zelda_talk";
extern const std::string_view default_grimoire_text;

/// Whether the store's path exists (any kind of file); absent → false; other failures → Fatal.
bool has_any_grimoires();

/// The path of the store in the settings directory, the store made when missing. It appears
/// whole: it is built with the default grimoire beside its place and renamed into it, and the run
/// that does so prints the default grimoire's "Metadata: " block.
std::filesystem::path ensure_store();

struct Spell {
  GrimoireMetadata meta;
  std::string system_prompt;
  std::string user_prompt;
};

/// Finds a grimoire by name (the default without one) and reads it; prints "Spell not found!\n"
/// and returns nothing when it does not exist (or the name is empty), and a one-line reason on
/// standard error when it is no regular file or too large; a file that cannot be read as UTF-8
/// → Fatal.
std::optional<Spell> read_spell(const std::optional<std::string>& name);

}  // namespace brolt
