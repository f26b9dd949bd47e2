/*
 * Creates a fresh temporary folder per test with home, config and work folders, plus an
 * environment map that the binary runs with. run passes that map and, unless told otherwise, the
 * work folder to run_process. The destructor restores owner permissions throughout the tree before
 * deleting it. The file helpers report problems as non-fatal test failures rather than exceptions.
 */
#include "support/sandbox.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace test {

Sandbox::Sandbox() {
  std::string tmpl = (fs::temp_directory_path() / "brolt-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, which is why tmpl is a mutable string.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  // canonical gives the absolute path with any symbolic links in the temporary directory's path
  // resolved, and every other path is built from it.
  root = fs::canonical(tmpl);
  home = root / "home";
  config_home = root / "config";
  work = root / "work";
  fs::create_directories(home);
  fs::create_directories(config_home);
  fs::create_directories(work);
  // Only these four entries plus the sanitizer options below are passed on. Nothing else from the
  // test process's environment reaches the binary.
  env = {{"HOME", home.string()},
         {"XDG_CONFIG_HOME", config_home.string()},
         {"PATH", "/usr/local/bin:/usr/bin:/bin"},
         {"LANG", "C.UTF-8"}};
  // Sanitizer builds read their options from the environment; keep them.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = ::getenv(name)) env[name] = v;
}

// Every error goes into ec and is ignored, so the destructor never throws. An iteration error ends
// the permission pass, but removal is still attempted.
Sandbox::~Sandbox() {
  std::error_code ec;
  // A test may leave folders without permissions behind; give them back before removing.
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  // The iterator does not visit root itself, so its permissions are restored separately.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

fs::path Sandbox::settings_dir() const { return config_home / "brolt"; }
fs::path Sandbox::store() const { return settings_dir() / "grimoires"; }
void Sandbox::make_store() const { fs::create_directories(store()); }

fs::path Sandbox::write(const fs::path& path, std::string_view content) const {
  // Absolute paths are used as given and are not confined to root.
  fs::path full = path.is_absolute() ? path : root / path;
  fs::create_directories(full.parent_path());
  std::ofstream f(full, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  // The failure is non-fatal, and the path is returned anyway.
  if (!f) ADD_FAILURE() << "cannot write " << full;
  return full;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const std::string& input) const {
  RunOptions options;
  options.input = input;
  return run(args, std::move(options));
}

// options is taken by value so the default cwd can be filled in without changing the caller's
// copy.
RunResult Sandbox::run(const std::vector<std::string>& args, RunOptions options) const {
  if (options.cwd.empty()) options.cwd = work;
  return run_process(brolt_binary(), args, env, options);
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Both folders come from macros fixed when the tests are compiled.
fs::path vector_path(std::string_view name) { return fs::path(BROLT_VECTORS_DIR) / name; }

fs::path source_path(std::string_view name) { return fs::path(BROLT_SOURCE_DIR) / name; }

}  // namespace test
