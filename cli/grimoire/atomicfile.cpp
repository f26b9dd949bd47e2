// Everything happens relative to the open destination folder. The temporary file is made without
// a name where the file system allows it (O_TMPFILE), so a process killed while writing leaves
// nothing behind; on commit it is linked under a unique hidden name and renamed over the
// destination at once. Where O_TMPFILE is not supported, a named file ".brolt-<pid>-<n>.tmp" is
// made with O_EXCL instead. Either way rename() replaces the
// destination atomically, so it is whole or untouched, and copying a file onto itself leaves it
// intact (the source is read in full before its name is replaced). A process killed between the
// link and the rename leaves the named file behind: listings skip such names, and the next
// commit in that directory removes those whose writer (the pid in the name) is gone.

#include "grimoire/atomicfile.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>

namespace brolt {
namespace {

/// A hidden name for a temporary file, different on each call (O_EXCL catches the rare clash);
/// short, so that a destination name of the longest length still gets one.
std::string unique_name() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return ".brolt-" + std::to_string(::getpid()) + "-" + std::to_string(now) + ".tmp";
}

/// Whether `s` is one or more ASCII digits.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

/// Removes from `folder` the temporary files of writers that were killed before their rename: the
/// process named in the file name no longer exists. A running writer's file is left alone.
void remove_stale_temporaries(int folder) {
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* entries = ::fdopendir(fd);
  if (!entries) {
    ::close(fd);
    return;
  }
  while (const dirent* entry = ::readdir(entries)) {
    const std::string_view name = entry->d_name;
    if (!is_temporary_name(name)) continue;
    const std::string_view digits = name.substr(7, name.find('-', 7) - 7);  // after ".brolt-"
    pid_t pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc{} || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(entries), entry->d_name, 0);
  }
  ::closedir(entries);
}

}  // namespace

bool is_temporary_name(std::string_view name) {
  constexpr std::string_view prefix = ".brolt-", suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t dash = name.find('-');
  return dash != std::string_view::npos && all_digits(name.substr(0, dash)) &&
         all_digits(name.substr(dash + 1));
}

AtomicFile::AtomicFile(const std::filesystem::path& destination, mode_t mode, Mode how)
    : name_(destination.filename().string()) {
  const auto parent = destination.parent_path();
  owned_folder_ = ::open(parent.empty() ? "." : parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (owned_folder_ < 0) {
    fail(errno);
    return;
  }
  folder_ = owned_folder_;
  open(mode, how);
}

AtomicFile::AtomicFile(int folder, std::string name, mode_t mode, Mode how)
    : folder_(folder), name_(std::move(name)) {
  open(mode, how);
}

void AtomicFile::open(mode_t mode, Mode how) {
  fd_ = ::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd_ < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
      temporary_ = unique_name();
      fd_ = ::openat(folder_, temporary_.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) temporary_.clear();
  }
  if (fd_ < 0) {
    fail(errno);
    return;
  }
  if (how == Mode::exact && ::fchmod(fd_, mode) != 0) fail(errno);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
  if (owned_folder_ >= 0) ::close(owned_folder_);
}

bool AtomicFile::fail(int err) {
  error_ = std::error_code(err, std::generic_category());
  return false;
}

bool AtomicFile::write(std::string_view bytes) {
  if (error_) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) return fail(EIO);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool AtomicFile::write_from(int fd, std::size_t limit) {
  char buffer[65536];
  std::size_t total = 0;
  while (!error_) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    if (n == 0) return true;
    total += static_cast<std::size_t>(n);
    if (total > limit) return fail(EFBIG);
    write(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
  return false;
}

bool AtomicFile::commit() {
  if (error_) return false;
  if (::fsync(fd_) != 0) return fail(errno);
  if (temporary_.empty()) {
    // Give the unnamed file a name next to the destination, then move it over the destination.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
      std::string name = unique_name();
      if (::linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno == ENOENT &&  // no /proc: the direct form, which needs more privileges
           ::linkat(fd_, "", folder_, name.c_str(), AT_EMPTY_PATH) == 0))
        temporary_ = std::move(name);
      else if (errno != EEXIST)
        return fail(errno);
    }
    if (temporary_.empty()) return fail(EEXIST);
  }
  if (::close(fd_) != 0) {
    fd_ = -1;
    return fail(errno);
  }
  fd_ = -1;
  if (::renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) != 0) return fail(errno);
  committed_ = true;
  remove_stale_temporaries(folder_);
  return true;
}

}  // namespace brolt
