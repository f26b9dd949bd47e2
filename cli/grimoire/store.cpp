// The grimoire store. Every operation asks the file system afresh; nothing is kept in memory.
//
// The store appears whole on first use: the default grimoire is written into a new hidden folder
// ".grimoires-<pid>-<n>.tmp" beside the store's place, then that folder is renamed to "grimoires"
// without replacing anything. So a run killed at any moment leaves no store (the next run builds
// it; a later first run removes the dead run's folder) or a whole one, and of several first runs
// at once, one wins the rename and the others throw their folders away and use the winner's.
//

#include "grimoire/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <vector>

#include "core/prompt.hpp"
#include "fatal.hpp"
#include "grimoire/atomicfile.hpp"
#include "grimoire/storedir.hpp"
#include "output.hpp"
#include "settings/dirs.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace brolt {

const std::string_view default_grimoire_text =
    "---\n"
    "title: Zelda Talk\n"
    "author: Brolt Keeper <brolt.dev>\n"
    "tags: [fun]\n"
    "description: This spell makes your AI as a Hero from Hyrule. Pff. Tales are coming...\n"
    "---\n"
    "\n"
    "You are Link from Zelda, say answer as this hero\n"
    "\n"
    "INPUT:";

namespace {

namespace fs = std::filesystem;

const std::string default_file = std::string(default_grimoire_name) + ".md";
constexpr std::string_view building_prefix = ".grimoires-", building_suffix = ".tmp";

fs::path settings_dir_or_fatal() {
  auto dir = settings_dir();
  if (!dir)
    throw Fatal(
        "Could not resolve the per-user configuration directory: set HOME or XDG_CONFIG_HOME");
  return *dir;
}

std::string description(std::error_code ec) { return ec.message(); }

std::error_code last_error() { return {errno, std::generic_category()}; }

[[noreturn]] void cannot_create(const fs::path& path, std::error_code ec) {
  throw Fatal("Failed to create directory: " + text::quoted(path.native()) + ": " +
              description(ec));
}

/// The pid in the name of a store being built (".grimoires-<pid>-<n>.tmp"), or 0.
pid_t builder_of(std::string_view name) {
  if (!name.starts_with(building_prefix) || !name.ends_with(building_suffix)) return 0;
  name = name.substr(building_prefix.size());
  pid_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end == name.data() || *end != '-') return 0;
  return pid;
}

/// Removes the folder `name` of `parent` with the files directly in it (a store being built
/// holds nothing else).
void discard_folder(int parent, const std::string& name) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* entries = ::fdopendir(fd)) {
      while (const dirent* entry = ::readdir(entries)) {
        const std::string_view file = entry->d_name;
        if (file != "." && file != "..") ::unlinkat(::dirfd(entries), entry->d_name, 0);
      }
      ::closedir(entries);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

/// Removes the half-built stores of first runs that were killed: their process is gone.
void discard_dead_builds(int settings) {
  const int fd = ::openat(settings, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* entries = ::fdopendir(fd);
  if (!entries) {
    ::close(fd);
    return;
  }
  std::vector<std::string> dead;
  while (const dirent* entry = ::readdir(entries)) {
    const pid_t pid = builder_of(entry->d_name);
    if (pid > 0 && pid != ::getpid() && ::kill(pid, 0) != 0 && errno == ESRCH)
      dead.emplace_back(entry->d_name);
  }
  ::closedir(entries);
  for (const std::string& name : dead) discard_folder(settings, name);
}

/// A store being built beside its place: removed when it goes unless it was renamed into place.
struct Building {
  int settings;
  std::string name;
  Fd fd;
  bool placed = false;
  ~Building() {
    fd.reset();
    if (!placed) discard_folder(settings, name);
  }
};

/// Writes the default grimoire into the store being built and reads it back.
GrimoireMetadata write_default_grimoire(int folder) {
  AtomicFile file(folder, default_file, 0666, AtomicFile::Mode::masked);
  if (file.error())
    throw Fatal("Error encountered while creating grimoire!: " + description(file.error()));
  if (!file.write(default_grimoire_text) || !file.commit())
    throw Fatal("Error while writing to file: " + description(file.error()));

  const FileText written = read_grimoire_file(folder, default_file);
  if (written.status != ReadStatus::ok)
    throw Fatal("Something went wrong reading the file: " + (written.status == ReadStatus::not_utf8
                                                                 ? std::string("not valid UTF-8")
                                                                 : read_failure(written)));
  return get_meta(written.text);
}

/// Moves `from` to `to` in `folder` unless `to` exists (EEXIST or ENOTEMPTY then).
int rename_no_replace(int folder, const std::string& from, std::string_view to) {
  const std::string target(to);
  if (::renameat2(folder, from.c_str(), folder, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a plain rename still never replaces a store that holds its
  // default grimoire (a folder that is not empty), which is what a winning run leaves.
  return ::renameat(folder, from.c_str(), folder, target.c_str()) == 0 ? 0 : errno;
}

/// Builds the store `store` (in the existing folder `settings`) and renames it into place; prints
/// the "Metadata: " block when this run's store is the one in place.
void create_store(const fs::path& settings, const fs::path& store) {
  const Fd settings_fd(::open(settings.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!settings_fd) cannot_create(store, last_error());
  Building building{settings_fd.get(), {}, {}};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int attempt = 0; building.name.empty(); ++attempt) {
    std::string name = std::string(building_prefix) + std::to_string(::getpid()) + "-" +
                       std::to_string(stamp + attempt) + std::string(building_suffix);
    if (::mkdirat(settings_fd.get(), name.c_str(), 0777) == 0)
      building.name = std::move(name);
    else if (errno != EEXIST || attempt == 100)
      cannot_create(store, last_error());
  }
  building.fd = Fd(::openat(settings_fd.get(), building.name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!building.fd) cannot_create(store, last_error());
  const GrimoireMetadata meta = write_default_grimoire(building.fd.get());
  if (::fsync(building.fd.get()) != 0) cannot_create(store, last_error());

  const int err = rename_no_replace(settings_fd.get(), building.name, store_name);
  if (err == 0) {
    building.placed = true;
    ::fsync(settings_fd.get());
    out::write("Metadata: " + render(meta) + " \n\n");
  } else {
    // Another run has put its store in place (or something else is in the way).
    struct stat st {};
    if (err != EEXIST && err != ENOTEMPTY) cannot_create(store, {err, std::generic_category()});
    if (::stat(store.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      cannot_create(store, {EEXIST, std::generic_category()});
  }
  discard_dead_builds(settings_fd.get());
}

}  // namespace

bool has_any_grimoires() {
  const fs::path store = settings_dir_or_fatal() / store_name;
  struct stat st {};
  if (::stat(store.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  throw Fatal("An error occurred: " + text::quoted(store.native()) + ": " +
              description(last_error()));
}

fs::path ensure_store() {
  const fs::path settings = settings_dir_or_fatal();
  const fs::path path = settings / store_name;
  std::error_code ec;
  if (fs::is_directory(path, ec)) return path;
  fs::create_directories(settings, ec);
  if (ec) cannot_create(path, ec);
  create_store(settings, path);
  return path;
}

std::optional<Spell> read_spell(const std::optional<std::string>& name) {
  const auto file_name = grimoire_file(name ? *name : default_file);
  if (!file_name) {  // an empty name: no grimoire has it
    ensure_store();
    out::write("Spell not found!\n");
    return std::nullopt;
  }
  const StoreDir store = open_store();
  FileText file = read_grimoire_file(store.fd.get(), *file_name);
  switch (file.status) {
    case ReadStatus::not_found:
      out::write("Spell not found!\n");
      return std::nullopt;
    case ReadStatus::not_regular:
    case ReadStatus::too_large:
      out::error(cannot_read(file, text::quoted((store.path / *file_name).native())) + "\n");
      return std::nullopt;
    case ReadStatus::unreadable:
    case ReadStatus::not_utf8:
      throw Fatal("Something went wrong reading the file: " + read_failure(file));
    case ReadStatus::ok:
      break;
  }
  auto [system_prompt, user_prompt] = core::parse_content(file.text);
  return Spell{get_meta(file.text), std::move(system_prompt), std::move(user_prompt)};
}

}  // namespace brolt
