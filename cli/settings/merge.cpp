// How it works: the merge walks the top tree into the base one. Where both are tables it goes
// key by key and adds the source to the table's setters; anywhere else the top value replaces
// the base one, and the setters of the replaced key and of everything below it are forgotten
// before those of the new value are recorded. Blame climbs from the error's key to its nearest
// recorded ancestor and names a source only when exactly one set it.

#include "settings/merge.hpp"

#include <set>

namespace brolt::settings {
namespace {

std::string child_key(const std::string& prefix, const std::string& key) {
  return prefix.empty() ? key : prefix + "." + key;
}

/// Records `source` as the setter of `prefix` and of everything inside `value`.
void record(Setters& setters, const std::string& prefix, const Tree& value, int source) {
  if (!prefix.empty()) setters[prefix] = {source};
  if (value.is_object())
    for (const auto& [key, inner] : value.items())
      record(setters, child_key(prefix, key), inner, source);
}

/// Forgets the setters of `prefix` and of every key inside it.
void forget(Setters& setters, const std::string& prefix) {
  auto it = setters.lower_bound(prefix);
  while (it != setters.end() && (it->first == prefix || it->first.starts_with(prefix + ".")))
    it = setters.erase(it);
}

}  // namespace

void merge(Tree& base, Tree&& top, Setters* setters, int source, const std::string& prefix) {
  if (!base.is_object() || !top.is_object()) {
    if (setters) {
      forget(*setters, prefix);
      record(*setters, prefix, top, source);
    }
    base = std::move(top);
    return;
  }
  if (setters && !prefix.empty()) (*setters)[prefix].push_back(source);
  for (auto& [key, value] : top.items()) {
    auto it = base.find(key);
    if (it == base.end()) {
      if (setters) record(*setters, child_key(prefix, key), value, source);
      base[key] = std::move(value);
    } else {
      merge(*it, std::move(value), setters, source, child_key(prefix, key));
    }
  }
}

std::optional<int> blame(const ConfigError& error, const Setters& setters) {
  std::string key = error.key;
  while (!key.empty()) {
    if (auto it = setters.find(key); it != setters.end()) {
      const std::set<int> distinct(it->second.begin(), it->second.end());
      if (distinct.size() == 1) return *distinct.begin();
      return std::nullopt;
    }
    const std::size_t dot = key.rfind('.');
    key = dot == std::string::npos ? std::string() : key.substr(0, dot);
  }
  return std::nullopt;
}

}  // namespace brolt::settings
