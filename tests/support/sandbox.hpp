#pragma once
// A throw-away home for one test: HOME, XDG_CONFIG_HOME and a working directory under a fresh
// temporary folder that is removed when the sandbox goes, and a way to run the built binary in it.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace test {

class Sandbox {
 public:
  /// Makes root/home, root/config (XDG_CONFIG_HOME) and root/work (the working directory).
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::filesystem::path root;
  std::filesystem::path home;
  std::filesystem::path config_home;
  std::filesystem::path work;
  /// The environment the binary runs with: HOME, XDG_CONFIG_HOME, PATH, LANG=C.UTF-8 and nothing
  /// else (no GIGACHAT_*, no proxies); tests add or erase entries freely.
  std::map<std::string, std::string> env;

  /// config_home/brolt, the settings directory.
  std::filesystem::path settings_dir() const;
  /// config_home/brolt/grimoires, the store.
  std::filesystem::path store() const;
  /// Creates the store (so no first-run notice) and nothing in it.
  void make_store() const;
  /// Writes `content` to `path` (relative paths are under root), creating parent folders.
  std::filesystem::path write(const std::filesystem::path& path, std::string_view content) const;

  /// Runs the built brolt with `args` in `work`, with `env`, feeding `input` on standard input.
  RunResult run(const std::vector<std::string>& args, const std::string& input = {}) const;
  /// The same with options (another working directory, stdin from a file, a time limit).
  RunResult run(const std::vector<std::string>& args, RunOptions options) const;
};

/// Reads a whole file; fails the test if it cannot.
std::string read_file(const std::filesystem::path& path);
/// Path of a file among the wire vectors (tests/vectors).
std::filesystem::path vector_path(std::string_view name);
/// Path of a file of the checkout, relative to its top folder.
std::filesystem::path source_path(std::string_view name);

}  // namespace test
