// Grimoire files are read whole with plain system calls so that each failure keeps its reason.
// They are opened without blocking and read only when they are regular files within the size
// limit: a FIFO, a device or a huge file in the store gets a reason, not a hang. Every command
// words a failed read through the functions here, so a reason reads the same wherever it shows.

#include "grimoire/file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "descriptor.hpp"
#include "grimoire/storedir.hpp"
#include "text/size.hpp"
#include "text/utf8.hpp"

namespace brolt {
namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string invalid_byte(const FileText& file) {
  return "invalid byte at offset " + std::to_string(file.invalid_at);
}

}  // namespace

FileText read_grimoire_file(int folder, const fs::path& path) {
  FileText result;
  struct stat st {};
  const Fd fd(::openat(folder, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const std::error_code error = last_error();
    if (::fstatat(folder, path.c_str(), &st, 0) != 0) return {ReadStatus::not_found, {}, error};
    if (!S_ISREG(st.st_mode))  // a socket, say, which cannot be opened at all
      return {ReadStatus::not_regular, {}, {}, 0, S_ISDIR(st.st_mode)};
    return {ReadStatus::unreadable, {}, error};
  }
  if (::fstat(fd.get(), &st) != 0) return {ReadStatus::unreadable, {}, last_error()};
  if (!S_ISREG(st.st_mode)) return {ReadStatus::not_regular, {}, {}, 0, S_ISDIR(st.st_mode)};
  if (static_cast<std::uintmax_t>(st.st_size) > max_grimoire_size)
    return {ReadStatus::too_large, {}, {}};
  WholeRead read = read_whole(fd.get(), max_grimoire_size, static_cast<std::size_t>(st.st_size));
  if (read.error) return {ReadStatus::unreadable, {}, read.error};
  if (read.too_large) return {ReadStatus::too_large, {}, {}};  // it grew
  result.text = std::move(read.bytes);
  if (const auto bad = text::first_invalid_utf8(result.text))
    return {ReadStatus::not_utf8, {}, {}, *bad};
  return result;
}

std::string read_failure(const FileText& file) {
  switch (file.status) {
    case ReadStatus::not_regular:
      return "not a regular file";
    case ReadStatus::too_large:
      return "larger than " + text::size_words(max_grimoire_size);
    case ReadStatus::not_utf8:
      return "invalid UTF-8 at byte " + std::to_string(file.invalid_at);
    default:
      return file.error.message();
  }
}

std::string cannot_read(const FileText& file, const std::string& where) {
  switch (file.status) {
    case ReadStatus::ok:
      return {};
    case ReadStatus::not_found:
      return "Grimoire not found: " + where;
    case ReadStatus::not_utf8:
      return "Grimoire is not UTF-8 text: " + where + " (" + invalid_byte(file) + ")";
    default:
      return "Cannot read grimoire " + where + ": " + read_failure(file);
  }
}

std::string unreadable_note(const FileText& file) {
  switch (file.status) {
    case ReadStatus::ok:
      return {};
    case ReadStatus::not_found:
    case ReadStatus::unreadable:
      return "(unreadable: " + file.error.message() + ")";
    case ReadStatus::not_regular:
      return file.directory ? "(a directory)" : "(not a regular file)";
    case ReadStatus::not_utf8:
      return "(not UTF-8 text: " + invalid_byte(file) + ")";
    default:
      return "(" + read_failure(file) + ")";
  }
}

}  // namespace brolt
