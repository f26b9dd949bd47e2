// Settings files on any bytes: the last byte picks TOML, YAML or JSON, the rest is the file. The
// bytes become a key tree and then the settings, or an error with a message; never a crash, a
// hang or runaway memory (deep nesting and alias bombs are refused). Every key and text the tree
// and the settings hold is valid UTF-8, the tree is no deeper than the limit, and the settings
// read from the tree written back out as JSON are the same settings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check.hpp"
#include "settings/config.hpp"
#include "settings/configfile.hpp"
#include "text/utf8.hpp"

namespace {

using brolt::settings::Format;
using brolt::settings::Tree;

/// Checks keys and texts for UTF-8 and the nesting against the limit; whether the tree can be
/// written as JSON and read back the same (no dates, which are binary, and no NaN).
bool walk(const Tree& tree, int depth) {
  FUZZ_CHECK(depth <= brolt::settings::max_depth + 2);
  bool plain = true;
  if (tree.is_object()) {
    for (const auto& [key, value] : tree.items()) {
      FUZZ_CHECK(text::is_valid_utf8(key));
      plain = walk(value, depth + 1) && plain;
    }
  } else if (tree.is_array()) {
    for (const Tree& value : tree) plain = walk(value, depth + 1) && plain;
  } else if (tree.is_string()) {
    FUZZ_CHECK(text::is_valid_utf8(tree.get_ref<const std::string&>()));
  } else if (tree.is_binary()) {
    plain = false;
  } else if (tree.is_number_float()) {
    const double d = tree.get<double>();
    plain = d == d && d - d == 0;  // finite
  }
  return plain;
}

bool same(const brolt::Config& a, const brolt::Config& b) {
  if (a.ollama.has_value() != b.ollama.has_value() || a.giga.has_value() != b.giga.has_value())
    return false;
  if (a.ollama && (a.ollama->model != b.ollama->model || a.ollama->api_url != b.ollama->api_url ||
                   a.ollama->api_port != b.ollama->api_port))
    return false;
  if (a.giga &&
      (a.giga->auth_token != b.giga->auth_token || a.giga->scope != b.giga->scope ||
       a.giga->auth_url != b.giga->auth_url || a.giga->api_base_url != b.giga->api_base_url))
    return false;
  return true;
}

void check_config(const brolt::Config& config) {
  if (config.ollama)
    FUZZ_CHECK(text::is_valid_utf8(config.ollama->model) &&
               text::is_valid_utf8(config.ollama->api_url));
  if (config.giga) {
    for (const auto* field : {&config.giga->auth_token, &config.giga->scope, &config.giga->auth_url,
                              &config.giga->api_base_url})
      if (*field) FUZZ_CHECK(text::is_valid_utf8(**field));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The defaults read these; keep them fixed so that every run sees the same settings.
  ::unsetenv("GIGACHAT_AUTH_TOKEN");
  ::unsetenv("GIGACHAT_API_SCOPE");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Format format = data[size - 1] % 3 == 0   ? Format::toml
                        : data[size - 1] % 3 == 1 ? Format::yaml
                                                  : Format::json;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size - 1);

  const auto tree = brolt::settings::parse(bytes, format);
  const auto config = brolt::settings::load(bytes, format);
  FUZZ_CHECK(tree.has_value() || !config.has_value());
  if (!tree) {
    FUZZ_CHECK(!tree.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(tree->is_object());
  const bool plain = walk(*tree, 0);
  if (config)
    check_config(*config);
  else
    FUZZ_CHECK(!config.error().message.empty());
  if (plain) {
    const auto again = brolt::settings::load(tree->dump(), Format::json);
    FUZZ_CHECK(again.has_value() == config.has_value());
    if (config)
      FUZZ_CHECK(same(*config, *again));
    else
      FUZZ_CHECK(again.error().message == config.error().message);
  }
  return 0;
}
