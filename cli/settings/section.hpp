#pragma once
// One settings section as a table of fields. A field is one row: its name, the type and default a
// reader is told, a reader that takes the key's value from the merged key tree into the section's
// record and a writer that puts the record's value back as a tree. Reading, writing the defaults
// and the README's list of keys all walk the same rows, so a key is added in one place. A back
// end's section is declared by its row (services/), the program's own (tls, net) in keys.cpp.

#include <boost/system/result.hpp>

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config.hpp"
#include "settings/configfile.hpp"

namespace brolt::settings {

/// One key as the settings table of the README shows it.
struct KeyInfo {
  std::string key;           ///< "ollama.api_port"
  std::string type;          ///< "integer 0–65535"
  std::string default_text;  ///< "—", or the default as shown (with its backquotes)
};

using Extracted = boost::system::result<void, ConfigError>;
template <class T>
using Read = boost::system::result<T, ConfigError>;

/// What a value is, as a reason names it: "text", "an integer", ...
std::string kind_of(const Tree& value);
/// "`key` must be `expected`, not `found`".
ConfigError wrong_type(std::string key, std::string_view expected, std::string_view found);

// ---- the kinds of value; `value` is null when the key is absent

Read<std::string> required_text(const Tree* value, const std::string& key);
Read<std::optional<std::string>> optional_text(const Tree* value, const std::string& key);
Read<std::uint16_t> port(const Tree* value, const std::string& key);
/// A limit in seconds: a number above zero, at most a year (so milliseconds cannot overflow).
Read<std::optional<double>> seconds(const Tree* value, const std::string& key);

template <class T>
Extracted into(Read<T> read, T& slot) {
  if (!read) return read.error();
  slot = std::move(*read);
  return {};
}

Tree tree_of(const std::optional<std::string>& value);
Tree tree_of(const std::optional<double>& value);

/// A default as the README shows it: "`value`".
std::string shown(std::string_view value);
/// The default of a key that has none: "—".
std::string none();

/// One key of a section whose record is S.
template <class S>
struct Field {
  const char* name;
  const char* type;
  std::string (*default_text)();
  Extracted (*read)(const Tree* value, const std::string& key, S& into);
  Tree (*write)(const S& from);
};

/// What the key table needs of a section, whatever its record.
class SectionTable {
 public:
  constexpr SectionTable() = default;
  SectionTable(const SectionTable&) = delete;
  SectionTable& operator=(const SectionTable&) = delete;

  virtual std::string_view name() const = 0;
  /// Adds the section's keys, in order, as the README lists them.
  virtual void keys(std::vector<KeyInfo>& out) const = 0;
  /// Sets `tree[name]` to the section of `config` (null when it is absent).
  virtual void write(const Config& config, Tree& tree) const = 0;
  /// Absent or null leaves the section absent; otherwise a table whose fields are read in order,
  /// the first wrong value ending the read.
  virtual Extracted read(const Tree& tree, Config& config) const = 0;
  /// Gives `config` the section's built-in value, when it has one.
  virtual void set_default(Config& config) const = 0;

 protected:
  ~SectionTable() = default;
};

/// The section `name` whose record is S: kept in a member of Config, or (for a section that Config
/// names no member for) in `Config::sections` under its name.
template <class S>
class Section final : public SectionTable {
 public:
  constexpr Section(const char* name, std::span<const Field<S>> fields,
                    std::optional<S> Config::*member = nullptr,
                    std::optional<S> (*defaults)() = nullptr)
      : name_(name), fields_(fields), member_(member), defaults_(defaults) {}

  std::string_view name() const override { return name_; }

  void keys(std::vector<KeyInfo>& out) const override {
    for (const Field<S>& field : fields_)
      out.push_back({std::string(name_) + "." + field.name, field.type, field.default_text()});
  }

  void write(const Config& config, Tree& tree) const override {
    Tree& slot = tree[name_] = nullptr;
    if (const S* record = get(config)) {
      slot = Tree::object();
      for (const Field<S>& field : fields_) slot[field.name] = field.write(*record);
    }
  }

  Extracted read(const Tree& tree, Config& config) const override {
    const auto it = tree.find(name_);
    if (it == tree.end() || it->is_null()) return {};
    if (!it->is_object()) return wrong_type(name_, "a table", kind_of(*it));
    S record;
    for (const Field<S>& field : fields_) {
      const auto value = it->find(field.name);
      const std::string key = std::string(name_) + "." + field.name;
      if (auto r = field.read(value == it->end() ? nullptr : &*value, key, record); !r)
        return r.error();
    }
    put(config, std::move(record));
    return {};
  }

  void set_default(Config& config) const override {
    if (defaults_ == nullptr) return;
    if (std::optional<S> record = defaults_()) put(config, std::move(*record));
  }

  /// The section's record in `config`, or nullptr when it is absent.
  const S* get(const Config& config) const {
    if (member_ != nullptr) return (config.*member_) ? &*(config.*member_) : nullptr;
    const auto it = config.sections.find(name_);
    return it == config.sections.end() ? nullptr : std::any_cast<S>(&it->second);
  }

 private:
  void put(Config& config, S record) const {
    if (member_ != nullptr)
      config.*member_ = std::move(record);
    else
      config.sections[name_] = std::move(record);
  }

  const char* name_;
  std::span<const Field<S>> fields_;
  std::optional<S> Config::*member_;
  std::optional<S> (*defaults_)();
};

}  // namespace brolt::settings
