#pragma once
// In-process tests of code that reads the environment and the working directory: sets variables
// and the working directory for one test and puts the old ones back afterwards.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace test {

class EnvGuard {
 public:
  EnvGuard() : cwd_(std::filesystem::current_path()) {}
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::current_path(cwd_, ec);
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }
  void chdir(const std::filesystem::path& dir) { std::filesystem::current_path(dir); }

 private:
  void save(const std::string& name) {
    if (saved_.count(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::filesystem::path cwd_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace test
