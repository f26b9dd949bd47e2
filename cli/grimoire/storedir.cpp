// The name rule and the walk inside the store. The store folder is opened once (following a
// symbolic link in its own place: users keep it elsewhere); every write and delete then works
// relative to that open folder, one folder at a time with O_NOFOLLOW, so that a symbolic link
// inside the store, or one swapped in while brolt runs, never carries a write or a delete
// elsewhere. Folders are opened with O_PATH: like a path, that needs only the right to search them.
// The listing walks a second descriptor of the store folder opened for reading. A walk that may
// create the missing folders on the way makes each with mkdirat in the folder just opened and then
// opens it like any other, so a link swapped in between is still refused; what it made is
// removed again when the walk or the write after it fails.

#include "grimoire/storedir.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fatal.hpp"
#include "grimoire/atomicfile.hpp"
#include "grimoire/store.hpp"
#include "text/quote.hpp"

namespace brolt {

namespace fs = std::filesystem;

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<fs::path> grimoire_file(std::string_view name) {
  if (name.empty()) return std::nullopt;
  fs::path path(name);
  const std::string file = path.filename().string();
  if (file.empty() || file == "." || file == "..") return path;  // no file name to extend
  if (!file.ends_with(".md")) path.replace_filename(file + ".md");
  return path;
}

std::string_view grimoire_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

StoreDir open_store() {
  StoreDir store{ensure_store(), {}};
  store.fd = Fd(::open(store.path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!store.fd)
    throw Fatal("Cannot open the grimoire store " + text::quoted(store.path.native()) + ": " +
                std::error_code(errno, std::generic_category()).message());
  return store;
}

std::error_code for_each_entry(const StoreDir& store,
                               const std::function<void(std::string_view)>& visit) {
  const int fd = ::openat(store.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    const std::error_code error(errno, std::generic_category());
    if (fd >= 0) ::close(fd);
    return error;
  }
  std::error_code error;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) error = {errno, std::generic_category()};
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || is_temporary_name(name)) continue;
    visit(name);
  }
  ::closedir(dir);
  return error;
}

bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative == ".") return false;
  const fs::path first = *relative.begin();
  return first != ".." && first != "." && relative.filename() != ".." && relative.filename() != ".";
}

void MadeFolders::remove() {
  for (auto made = made_.rbegin(); made != made_.rend(); ++made)
    ::unlinkat(made->parent.get(), made->name.c_str(), AT_REMOVEDIR);
  made_.clear();
}

namespace {

/// Opens the folder `name` of `folder` without following a link; with Folders::create a missing
/// one is made first (and noted in `made`).
Fd open_folder(int folder, const char* name, Folders folders, MadeFolders& made) {
  constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd next(::openat(folder, name, flags));
  if (next || errno != ENOENT || folders != Folders::create) return next;
  if (::mkdirat(folder, name, 0777) != 0) {
    if (errno != EEXIST) return next;  // EEXIST: made meanwhile by someone else; open theirs
  } else {
    made.add(Fd(::fcntl(folder, F_DUPFD_CLOEXEC, 0)), name);
  }
  return Fd(::openat(folder, name, flags));
}

}  // namespace

PlaceResult find_place(int store_fd, const fs::path& relative, Folders folders) {
  PlaceResult result;
  Fd folder(::fcntl(store_fd, F_DUPFD_CLOEXEC, 0));
  if (!folder) {
    result.error = {errno, std::generic_category()};
    return result;
  }
  fs::path target = relative;
  if (target.filename().empty()) target = target.parent_path();  // "notes/": the folder itself
  fs::path walked;
  const fs::path parent = target.parent_path();
  for (const fs::path& part : parent) {
    if (part.empty()) continue;  // a trailing separator
    walked /= part;
    Fd next = open_folder(folder.get(), part.c_str(), folders, result.made);
    struct stat st {};
    if (next && ::fstat(next.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
      folder = std::move(next);
      continue;
    }
    const int err = next ? ENOTDIR : errno;
    if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      result.link = walked;
    else
      result.error = {err, std::generic_category()};
    result.made.remove();
    return result;
  }
  result.place = Place{std::move(folder), target.filename().string()};
  return result;
}

}  // namespace brolt
