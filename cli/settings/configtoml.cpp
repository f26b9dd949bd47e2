// TOML settings files (toml++ is heavy to compile, so it stays in this one file). The parsed
// table is copied into the key tree; dates and times, which no setting can hold, become binary
// values so that they are neither text nor numbers when the settings are read.

#include <toml++/toml.h>

#include "settings/configfile.hpp"
#include "text/utf8.hpp"

namespace brolt::settings {
namespace {

TreeResult ok(Tree tree) { return TreeResult(boost::system::in_place_value, std::move(tree)); }

TreeResult convert(const toml::node& node, int depth) {
  if (depth > max_depth) return ConfigError{"TOML document is nested too deeply"};
  if (const auto* table = node.as_table()) {
    Tree out = Tree::object();
    for (const auto& [key, value] : *table) {
      auto converted = convert(value, depth + 1);
      if (!converted) return converted;
      out[std::string(key.str())] = std::move(*converted);
    }
    return ok(std::move(out));
  }
  if (const auto* array = node.as_array()) {
    Tree out = Tree::array();
    for (const auto& value : *array) {
      auto converted = convert(value, depth + 1);
      if (!converted) return converted;
      out.push_back(std::move(*converted));
    }
    return ok(std::move(out));
  }
  if (const auto* s = node.as_string()) return ok(Tree(s->get()));
  if (const auto* i = node.as_integer()) return ok(Tree(i->get()));
  if (const auto* f = node.as_floating_point()) return ok(Tree(f->get()));
  if (const auto* b = node.as_boolean()) return ok(Tree(b->get()));
  return ok(Tree::binary({}));  // date, time or date-time
}

}  // namespace

TreeResult parse_toml(std::string_view bytes) {
  try {
    const toml::table table = toml::parse(bytes);
    return convert(table, 0);
  } catch (const toml::parse_error& e) {
    const auto& where = e.source().begin;
    return ConfigError{"invalid TOML at line " + std::to_string(where.line) + ", column " +
                       std::to_string(where.column) + ": " + std::string(e.description())};
  }
}

}  // namespace brolt::settings
