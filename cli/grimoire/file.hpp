#pragma once
// Reading one grimoire file whole, and the words that tell a user why a read failed.

#include <fcntl.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace brolt {

/// The largest grimoire file read, and the largest file `grimoires add` copies.
inline constexpr std::size_t max_grimoire_size = 16 * 1024 * 1024;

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
/// file", "larger than 16 MiB", "invalid UTF-8 at byte N", or the system's reason.
std::string read_failure(const FileText& file);

/// The line of a command that could not read the grimoire shown as `where` (quoted): "Grimoire
/// not found: <where>", "Grimoire is not UTF-8 text: <where> (invalid byte at offset N)", or
/// "Cannot read grimoire <where>: <read_failure>". Nothing for a read that went well.
std::string cannot_read(const FileText& file, const std::string& where);

/// The same reason as a note in parentheses where a listing shows a grimoire's title:
/// "(unreadable: <reason>)", "(a directory)", "(not a regular file)", "(larger than 16 MiB)",
/// "(not UTF-8 text: invalid byte at offset N)".
std::string unreadable_note(const FileText& file);

}  // namespace brolt
