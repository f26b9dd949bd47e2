// The per-user configuration directory: XDG_CONFIG_HOME when it holds an absolute path, else
// ".config" in the home directory, which is HOME when set and not empty, else the home directory
// of the current user in the user database.

#include "settings/dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace brolt {
namespace {

std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1U << 20))
    buffer.resize(buffer.size() * 2);
  if (!found || !found->pw_dir || !*found->pw_dir) return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::optional<std::filesystem::path> user_config_dir() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) {
    std::filesystem::path dir(xdg);
    if (dir.is_absolute()) return dir;
  }
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".config";
}

std::optional<std::filesystem::path> settings_dir() {
  auto dir = user_config_dir();
  if (!dir) return std::nullopt;
  return *dir / "brolt";
}

}  // namespace brolt
