// The grimoires subcommands. list prints the store's entries sorted by the name shown (byte
// order, as list --long), each without its extension (an interrupted write's temporary file is no
// entry); add copies a local regular file into the store through AtomicFile (whole or not at all,
// never outside the store nor through a symbolic link in it), as a ".md" file, making the missing
// folders of its path in the store (and removing them again if the copy fails); explain reads one
// grimoire and prints its metadata and prompts. Warnings go to standard error as they happen; a
// failure that ends a command is returned as a CommandError so that the exit status shows it.

#include "grimoire/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/prompt.hpp"
#include "grimoire/atomicfile.hpp"
#include "grimoire/store.hpp"
#include "grimoire/storedir.hpp"
#include "output.hpp"
#include "text/quote.hpp"
#include "text/size.hpp"
#include "text/utf8.hpp"

namespace brolt {
namespace {

namespace fs = std::filesystem;

std::string system_error_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

/// The file name under which `add` stores `file`: its own when it ends in ".md", else with its
/// last extension (the text after the last dot that is not the first character) replaced by
/// ".md", or ".md" appended when it has none: prompt.txt → prompt.md, review → review.md.
std::string stored_file_name(const std::string& file) {
  if (file.ends_with(".md")) return file;
  return std::string(grimoire_name(file)) + ".md";
}

/// Where `add` puts `g`, relative to the store: its own relative path when that path, normalised,
/// stays inside; otherwise its file name alone. The file name is made to end in ".md".
fs::path add_destination(const std::string& g) {
  const fs::path given(g);
  const fs::path normal = given.lexically_normal();
  const bool inside = given.is_relative() && stays_inside(normal);
  fs::path destination = inside ? given : given.filename();
  const std::string file = destination.filename().string();
  if (!file.empty() && file != "." && file != "..")
    destination.replace_filename(stored_file_name(file));
  return destination;
}

/// Copies the regular file `source` to the entry `relative` of the store, whole or not at all,
/// with the source's permission bits; the reason on failure, naming the file to blame.
std::optional<std::string> copy_file(const std::string& source, const StoreDir& store,
                                     const fs::path& relative, const fs::path& shown) {
  const Fd fd(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0)
    return text::quoted(source) + ": " + system_error_text(errno);
  if (!S_ISREG(st.st_mode)) return text::quoted(source) + ": not a regular file";
  if (static_cast<std::uintmax_t>(st.st_size) > max_grimoire_size)
    return text::quoted(source) + ": larger than " + text::size_words(max_grimoire_size);

  const fs::path normal = relative.lexically_normal();
  if (!stays_inside(normal)) return text::quoted(shown.native()) + ": " + system_error_text(EISDIR);
  PlaceResult found = find_place(store.fd.get(), normal, Folders::create);
  if (found.link)
    return text::quoted(shown.native()) + ": it goes through the symbolic link " +
           text::quoted((store.path / *found.link).native());
  if (!found.place) return text::quoted(shown.native()) + ": " + found.error.message();
  AtomicFile file(found.place->folder.get(), found.place->name, st.st_mode & 0777,
                  AtomicFile::Mode::exact);
  if (file.write_from(fd.get(), max_grimoire_size) && file.commit()) return std::nullopt;
  found.made.remove();
  if (file.error() == std::errc::file_too_large)
    return text::quoted(source) + ": larger than " +
           text::size_words(max_grimoire_size);  // it grew while being copied
  return text::quoted(shown.native()) + ": " + file.error().message();
}

bool is_web_link(std::string_view g) {
  return g.starts_with("http://") || g.starts_with("https://");
}

}  // namespace

Outcome list_grimoires() {
  out::write("List of available grimoires: \n");
  const StoreDir store = open_store();
  // The name shown, then the file's own name: two files that show the same name keep one order.
  std::vector<std::pair<std::string, std::string>> entries;
  const std::error_code error = for_each_entry(store, [&](std::string_view name) {
    entries.emplace_back(text::lossy_utf8(grimoire_name(name)), name);
  });
  std::sort(entries.begin(), entries.end());
  std::string listing;
  for (const auto& [shown, file] : entries) {
    listing += "  * ";
    listing += shown;
    listing += '\n';
    if (listing.size() >= 65536) {
      out::write(listing);
      listing.clear();
    }
  }
  if (!listing.empty()) out::write(listing);
  if (error) return CommandError{"Error: " + error.message()};
  return {};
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

  const StoreDir store = open_store();
  const fs::path relative = add_destination(grimoire);
  const fs::path destination = store.path / relative;
  if (const auto failure = copy_file(grimoire, store, relative, destination))
    return CommandError{"Failed to copy file: " + *failure};
  out::write("File copied successfully to: " + text::quoted(destination.native()) + "\n");
  return {};
}

Outcome explain_grimoire(const std::string& grimoire) {
  const StoreDir store = open_store();
  const auto file_name = grimoire_file(grimoire);
  const fs::path path = store.path / file_name.value_or(fs::path());
  const std::string where = text::quoted(path.native());
  if (!file_name) return CommandError{"Grimoire not found: " + where};
  const FileText file = read_grimoire_file(store.fd.get(), *file_name);
  if (file.status != ReadStatus::ok) return CommandError{cannot_read(file, where)};
  const auto [system_prompt, user_prompt] = core::parse_content(file.text);
  const GrimoireMetadata meta = get_meta(file.text);
  const std::string model = meta.model ? "Model: " + *meta.model + "\n\n" : "";
  std::string options;
  for (const auto& [name, value] : meta.options) options += "  " + name + ": " + value + "\n";
  if (!options.empty()) options = "Options:\n" + options + "\n";
  out::write("Metadata: " + render(meta) + " \n\n" + model + options +
             "System prompt: " + system_prompt + " \n\nUser prompt: " + user_prompt + " \n\n");
  return {};
}

}  // namespace brolt
