#pragma once
// How deeply a settings file nests, read from its bytes before any parser builds anything: the
// parsers recurse (and build one table per part of a dotted name), so a small file of
// "[a.a.a.…]" or "- - - …" could exhaust the stack before a check on the parsed tree ran.

#include <cstddef>
#include <optional>
#include <string_view>

#include "settings/configfile.hpp"

namespace brolt::settings {

/// Where a file first nests deeper than a bound.
struct Nesting {
  std::size_t line;  ///< 1-based
};

/// The first place where `bytes`, read as `format`, nests deeper than `limit` levels, counted
/// as the parsed tree counts them: each part of a table header or dotted key, each array and
/// inline table (TOML); each block level by indentation, each "- " of a compact sequence and each
/// flow collection (YAML); each array and object (JSON). Text in quotes and comments is skipped.
/// An upper bound: a file it passes may still fail to parse, never the other way round for a
/// file within the bound.
std::optional<Nesting> too_deep(std::string_view bytes, Format format, int limit = max_depth);

}  // namespace brolt::settings
