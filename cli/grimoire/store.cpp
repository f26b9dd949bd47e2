// The grimoire store. Every operation asks the file system afresh; nothing is kept in memory.
// The store is created with its parents on first use, and the default grimoire is written through
// AtomicFile (a temporary file renamed into place), then read back for its "Metadata: " block.
// Grimoire files are read whole with plain system calls so that each failure keeps its reason.

#include "grimoire/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/prompt.hpp"
#include "dirs.hpp"
#include "fatal.hpp"
#include "grimoire/atomicfile.hpp"
#include "output.hpp"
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

constexpr std::string_view store_name = "grimoires";

std::filesystem::path settings_dir_or_fatal() {
  auto dir = settings_dir();
  if (!dir)
    throw Fatal(
        "Could not resolve the per-user configuration directory: set HOME or XDG_CONFIG_HOME");
  return *dir;
}

std::string description(std::error_code ec) { return ec.message(); }

std::error_code last_error() { return {errno, std::generic_category()}; }

void write_default_grimoire(const std::filesystem::path& store) {
  const std::filesystem::path path = store / (std::string(default_grimoire_name) + ".md");
  AtomicFile file(path, 0666, AtomicFile::Mode::masked);
  if (file.error())
    throw Fatal("Error encountered while creating grimoire!: " + description(file.error()));
  if (!file.write(default_grimoire_text) || !file.commit())
    throw Fatal("Error while writing to file: " + description(file.error()));

  const FileText written = read_grimoire_file(path);
  if (written.status != ReadStatus::ok)
    throw Fatal("Something went wrong reading the file: " + (written.status == ReadStatus::not_utf8
                                                                 ? std::string("not valid UTF-8")
                                                                 : description(written.error)));
  out::write("Metadata: " + render(get_meta(written.text)) + " \n\n");
}

}  // namespace

bool has_any_grimoires() {
  const std::filesystem::path store = settings_dir_or_fatal() / store_name;
  struct stat st {};
  if (::stat(store.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  throw Fatal("An error occurred: " + description(last_error()));
}

std::filesystem::path get_or_create_config(std::string_view subdir) {
  const std::filesystem::path path = settings_dir_or_fatal() / subdir;
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return path;
  std::filesystem::create_directories(path, ec);
  if (!ec && !std::filesystem::is_directory(path, ec))
    ec = std::make_error_code(std::errc::file_exists);  // what mkdir says
  if (ec) throw Fatal("Failed to create directory: " + description(ec));
  if (subdir == store_name) write_default_grimoire(path);
  return path;
}

std::filesystem::path with_md_extension(std::string_view name) {
  std::filesystem::path path(name);
  const std::string file = path.filename().string();
  if (file.empty() || file == "." || file == "..") return path;  // no file name to extend
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0)
    path.replace_filename(file + ".md");
  else
    path.replace_filename(file.substr(0, dot + 1) + "md");
  return path;
}

std::filesystem::path spell_path(const std::filesystem::path& store,
                                 const std::optional<std::string>& name) {
  if (!name) return store / (std::string(default_grimoire_name) + ".md");
  return store / with_md_extension(*name);
}

FileText read_grimoire_file(const std::filesystem::path& path) {
  FileText result;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {ReadStatus::not_found, {}, last_error()};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {ReadStatus::unreadable, {}, last_error()};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
    result.text.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::error_code error = last_error();
      ::close(fd);
      return {ReadStatus::unreadable, {}, error};
    }
    if (n == 0) break;
    result.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (const auto bad = text::first_invalid_utf8(result.text))
    return {ReadStatus::not_utf8, {}, {}, *bad};
  return result;
}

std::optional<Spell> read_spell(const std::optional<std::string>& name) {
  const std::filesystem::path path = spell_path(get_or_create_config(store_name), name);
  FileText file = read_grimoire_file(path);
  switch (file.status) {
    case ReadStatus::not_found:
      out::write("Spell not found!\n");
      return std::nullopt;
    case ReadStatus::unreadable:
      throw Fatal("Something went wrong reading the file: " + description(file.error));
    case ReadStatus::not_utf8:
      throw Fatal("Something went wrong reading the file: invalid UTF-8 at byte " +
                  std::to_string(file.invalid_at));
    case ReadStatus::ok:
      break;
  }
  auto [system_prompt, user_prompt] = core::parse_content(file.text);
  return Spell{get_meta(file.text), std::move(system_prompt), std::move(user_prompt)};
}

}  // namespace brolt
