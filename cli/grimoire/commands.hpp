#pragma once
// The grimoires subcommands: list, add, explain, remove.

#include <string>

#include "outcome.hpp"

namespace brolt {

/// The names of the store's entries, one a line, in the directory's order.
Outcome list_grimoires();
/// Each entry's name, title and description in aligned columns, sorted by name; an entry that
/// cannot be read shows why instead.
Outcome list_grimoires_long();
Outcome add_grimoire(const std::string& grimoire);
Outcome explain_grimoire(const std::string& grimoire);
/// Deletes one grimoire file, found as explain finds it, never outside the store, never a folder.
Outcome remove_grimoire(const std::string& grimoire);

}  // namespace brolt
