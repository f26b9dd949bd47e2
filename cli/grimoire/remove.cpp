// grimoires remove: deletes one grimoire file. The name is read as explain reads it (extension
// set to "md", relative to the store), then held to the store: an absolute name or one that
// climbs out after lexical normalisation is refused, and so is a name whose folder, once its
// symbolic links are followed, lies outside the store (a link inside the store pointing at
// another folder). The file itself is unlinked, so a grimoire that is a symbolic link loses the
// link and nothing else. Folders are never removed.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "grimoire/commands.hpp"
#include "grimoire/store.hpp"
#include "output.hpp"
#include "text/quote.hpp"

namespace brolt {
namespace {

namespace fs = std::filesystem;

/// Whether `path` is `base` or below it; both already canonical.
bool within(const fs::path& path, const fs::path& base) {
  auto [b, p] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return b == base.end();
}

/// Whether `relative` (normalised) names something below the store, not the store itself.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute() || relative == ".") return false;
  const fs::path first = *relative.begin();
  return first != ".." && first != "." && relative.filename() != "..";
}

}  // namespace

Outcome remove_grimoire(const std::string& grimoire) {
  const fs::path store = get_or_create_config("grimoires");
  const fs::path relative = with_md_extension(grimoire).lexically_normal();
  const fs::path path = store / relative;
  const std::string where = text::quoted(path.native());
  const std::string refused = "Refusing to remove " + where;
  if (!stays_inside(relative)) return CommandError{refused + ": it is outside the grimoire store"};

  std::error_code ec;
  const fs::path real_store = fs::canonical(store, ec);
  if (ec) return CommandError{"Cannot open the grimoire store: " + ec.message()};
  const fs::path real_folder = fs::weakly_canonical(path.parent_path(), ec);
  if (ec) return CommandError{"Cannot remove grimoire " + where + ": " + ec.message()};
  if (!within(real_folder, real_store))
    return CommandError{refused + ": it is outside the grimoire store"};

  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return CommandError{"Grimoire not found: " + where};
    return CommandError{"Cannot remove grimoire " + where + ": " +
                        std::error_code(errno, std::generic_category()).message()};
  }
  if (S_ISDIR(st.st_mode)) return CommandError{refused + ": it is a directory"};
  if (::unlink(path.c_str()) != 0)
    return CommandError{"Cannot remove grimoire " + where + ": " +
                        std::error_code(errno, std::generic_category()).message()};
  out::write("Removed grimoire: " + where + "\n");
  return {};
}

}  // namespace brolt
