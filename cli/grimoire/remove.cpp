// grimoires remove: deletes one grimoire file. The name is read as explain reads it (the name
// rule of the store, relative to the store), then held to the store: an absolute name or one that
// climbs out after lexical normalisation is refused. The file's folder is reached from the open
// store folder without following any symbolic link (a path through one is refused), and the file
// is unlinked relative to that folder, so a link swapped in meanwhile cannot carry the delete out
// of the store. A grimoire that is a symbolic link loses the link and nothing else. Folders are
// never removed.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "grimoire/commands.hpp"
#include "grimoire/storedir.hpp"
#include "output.hpp"
#include "text/quote.hpp"

namespace brolt {

namespace fs = std::filesystem;

Outcome remove_grimoire(const std::string& grimoire) {
  const StoreDir store = open_store();
  const auto file_name = grimoire_file(grimoire);
  const fs::path relative = file_name.value_or(fs::path()).lexically_normal();
  const fs::path path = store.path / relative;
  const std::string where = text::quoted(path.native());
  if (!file_name) return CommandError{"Grimoire not found: " + where};
  const std::string refused = "Refusing to remove " + where;
  if (!stays_inside(relative)) return CommandError{refused + ": it is outside the grimoire store"};

  const PlaceResult found = find_place(store.fd.get(), relative);
  if (found.link)
    return CommandError{refused + ": it goes through the symbolic link " +
                        text::quoted((store.path / *found.link).native())};
  const auto failed = [&](int err) {
    if (err == ENOENT || err == ENOTDIR) return CommandError{"Grimoire not found: " + where};
    return CommandError{"Cannot remove grimoire " + where + ": " +
                        std::error_code(err, std::generic_category()).message()};
  };
  if (!found.place) return failed(found.error.value());
  const int folder = found.place->folder.get();
  const char* name = found.place->name.c_str();
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return failed(errno);
  if (S_ISDIR(st.st_mode)) return CommandError{refused + ": it is a directory"};
  if (::unlinkat(folder, name, 0) != 0) {
    if (errno == EISDIR) return CommandError{refused + ": it is a directory"};
    return failed(errno);
  }
  out::write("Removed grimoire: " + where + "\n");
  return {};
}

}  // namespace brolt
