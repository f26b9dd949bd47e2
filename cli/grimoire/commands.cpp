// The grimoires subcommands. list prints the store's entries in the order the directory gives
// them, each without its extension (an interrupted write's temporary file is no entry); add
// copies a local file into the store through AtomicFile (whole or not at all, and never outside
// the store); explain reads one grimoire and prints its metadata and prompts. Warnings go to
// standard error as they happen; a failure that ends a command is returned as a CommandError so
// that the exit status shows it.

#include "grimoire/commands.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/prompt.hpp"
#include "grimoire/atomicfile.hpp"
#include "grimoire/store.hpp"
#include "output.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace brolt {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

/// A directory entry's name without its extension (the text after the last dot, when that dot is
/// not the first character).
std::string_view without_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

/// Where `add` puts `g`: its own relative path in the store when that path, normalised, stays
/// inside; otherwise its file name alone in the store.
fs::path add_destination(const fs::path& store, const std::string& g) {
  const fs::path given(g);
  const fs::path normal = given.lexically_normal();
  const bool inside = given.is_relative() && !normal.empty() && normal != "." &&
                      *normal.begin() != ".." && normal.filename() != "..";
  if (inside) return store / given;
  return store / given.filename();
}

/// Copies `source` to `destination`, whole or not at all, with the source's permission bits.
bool copy_file(const std::string& source, const fs::path& destination) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    AtomicFile file(destination, st.st_mode & 0777, AtomicFile::Mode::exact);
    ok = file.write_from(fd) && file.commit();
  }
  ::close(fd);
  return ok;
}

bool is_web_link(std::string_view g) {
  return g.starts_with("http://") || g.starts_with("https://");
}

}  // namespace

Outcome list_grimoires() {
  out::write("List of available grimoires: \n");
  const fs::path store = get_or_create_config("grimoires");
  DIR* dir = ::opendir(store.c_str());
  if (!dir) return CommandError{"Error: " + system_error_text(errno)};
  std::string listing;
  Outcome outcome;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) outcome = CommandError{"Error: " + system_error_text(errno)};
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || is_temporary_name(name)) continue;
    listing += "  * ";
    listing += text::lossy_utf8(without_extension(name));
    listing += '\n';
    if (listing.size() >= 65536) {
      out::write(listing);
      listing.clear();
    }
  }
  ::closedir(dir);
  out::write(listing);
  return outcome;
}

Outcome add_grimoire(const std::string& grimoire) {
  if (is_web_link(grimoire)) {
    out::write("This is an HTML link: " + grimoire + "\n");
    return {};
  }
  out::write("This is path local string: " + grimoire + "\n");
  struct stat st {};
  if (::stat(grimoire.c_str(), &st) != 0) out::error("File does not exist: '" + grimoire + "'\n");
  if (!grimoire.ends_with(".md")) out::error("This is not a markdown file: '" + grimoire + "'\n");

  const fs::path store = get_or_create_config("grimoires");
  const fs::path destination = add_destination(store, grimoire);
  if (!copy_file(grimoire, destination)) return CommandError{"Failed to copy file"};
  out::write("File copied successfully to: " + text::quoted(destination.native()) + "\n");
  return {};
}

Outcome explain_grimoire(const std::string& grimoire) {
  const fs::path store = get_or_create_config("grimoires");
  const fs::path path = spell_path(store, grimoire);
  const FileText file = read_grimoire_file(path);
  const std::string where = text::quoted(path.native());
  switch (file.status) {
    case ReadStatus::not_found:
      return CommandError{"Grimoire not found: " + where};
    case ReadStatus::unreadable:
      return CommandError{"Cannot read grimoire " + where + ": " + file.error.message()};
    case ReadStatus::not_utf8:
      return CommandError{"Grimoire is not UTF-8 text: " + where + " (invalid byte at offset " +
                          std::to_string(file.invalid_at) + ")"};
    case ReadStatus::ok:
      break;
  }
  const auto [system_prompt, user_prompt] = core::parse_content(file.text);
  const GrimoireMetadata meta = get_meta(file.text);
  const std::string model = meta.model ? "Model: " + *meta.model + "\n\n" : "";
  out::write("Metadata: " + render(meta) + " \n\n" + model + "System prompt: " + system_prompt +
             " \n\nUser prompt: " + user_prompt + " \n\n");
  return {};
}

}  // namespace brolt
