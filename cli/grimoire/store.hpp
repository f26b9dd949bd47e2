#pragma once
// The grimoire store: the folder "grimoires" in the settings directory, created with the default
// grimoire on first use. Failures it cannot go on from throw Fatal.

#include <fcntl.h>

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

/// The path of `subdir` in the settings directory, created when missing. The store ("grimoires")
/// appears whole: it is built with the default grimoire beside its place and renamed into it, and
/// the run that does so prints the default grimoire's "Metadata: " block.
std::filesystem::path get_or_create_config(std::string_view subdir);

/// The largest grimoire file read, and the largest file `grimoires add` copies.
inline constexpr std::size_t max_grimoire_size = 16 * 1024 * 1024;

struct Spell {
  GrimoireMetadata meta;
  std::string system_prompt;
  std::string user_prompt;
};

/// How reading a grimoire file whole ended.
enum class ReadStatus { ok, not_found, unreadable, not_regular, too_large, not_utf8 };
struct FileText {
  ReadStatus status = ReadStatus::ok;
  std::string text;            ///< the whole file when ok
  std::error_code error;       ///< the system's reason when not_found or unreadable
  std::size_t invalid_at = 0;  ///< offset of the first byte that is not UTF-8 when not_utf8
  bool directory = false;      ///< when not_regular: the file is a folder
};
/// Reads the file `path` (relative to the open folder `folder`, or absolute) whole and checks
/// that it is UTF-8. It is opened without blocking and read only when it is a regular file (or a
/// link to one) of at most max_grimoire_size bytes. not_found when its status cannot be had.
FileText read_grimoire_file(int folder, const std::filesystem::path& path);
inline FileText read_grimoire_file(const std::filesystem::path& path) {
  return read_grimoire_file(AT_FDCWD, path);
}

/// The reason, for a user, that a read which is neither ok nor not_found failed: "not a regular
/// file", "larger than 16 MiB", or the system's reason.
std::string read_failure(const FileText& file);

/// Finds a grimoire by name (the default without one) and reads it; prints "Spell not found!\n"
/// and returns nothing when it does not exist (or the name is empty), and a one-line reason on
/// standard error when it is no regular file or too large; a file that cannot be read as UTF-8
/// → Fatal.
std::optional<Spell> read_spell(const std::optional<std::string>& name);

}  // namespace brolt
