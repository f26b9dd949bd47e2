#pragma once
// The grimoire store: the folder "grimoires" in the settings directory, created with the default
// grimoire on first use. Failures it cannot go on from throw Fatal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "grimoire/document.hpp"

namespace brolt {

/// The default grimoire's name and its file's exact text.
inline constexpr std::string_view default_grimoire_name = "zelda_talk";
extern const std::string_view default_grimoire_text;

/// Whether the store's path exists (any kind of file); absent → false; other failures → Fatal.
bool has_any_grimoires();

/// The path of `subdir` in the settings directory, created when missing; for "grimoires" the
/// default grimoire is then written atomically and its "Metadata: " block printed.
std::filesystem::path get_or_create_config(std::string_view subdir);

/// `name` with its extension set to "md": zelda_talk → zelda_talk.md, a.b.c → a.b.md.
std::filesystem::path with_md_extension(std::string_view name);

struct Spell {
  GrimoireMetadata meta;
  std::string system_prompt;
  std::string user_prompt;
};

/// How reading a grimoire file whole ended.
enum class ReadStatus { ok, not_found, unreadable, not_utf8 };
struct FileText {
  ReadStatus status = ReadStatus::ok;
  std::string text;            ///< the whole file when ok
  std::error_code error;       ///< the system's reason when not_found or unreadable
  std::size_t invalid_at = 0;  ///< offset of the first byte that is not UTF-8 when not_utf8
};
/// Reads the file at `path` whole and checks that it is UTF-8; not_found when its status cannot
/// be had.
FileText read_grimoire_file(const std::filesystem::path& path);

/// The file of the grimoire `name` in `store` ("zelda_talk.md" without a name); an absolute name
/// leaves the store.
std::filesystem::path spell_path(const std::filesystem::path& store,
                                 const std::optional<std::string>& name);

/// Finds a grimoire by name (the default without one) and reads it; prints "Spell not found!\n"
/// and returns nothing when it does not exist; a file that cannot be read as UTF-8 → Fatal.
std::optional<Spell> read_spell(const std::optional<std::string>& name);

}  // namespace brolt
