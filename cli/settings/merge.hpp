#pragma once
// Merging settings files' key trees in order, remembering which file set each key, so that a
// wrong value can be blamed on the file whose value stands.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings/configfile.hpp"
#include "settings/error.hpp"

namespace brolt::settings {

/// Which sources set each key of the merged tree, by dotted key: for a table every source that
/// added to it, for any other value the one whose value stands.
using Setters = std::map<std::string, std::vector<int>, std::less<>>;

/// Merges `top` over `base`: tables key by key, any other value of `top` replaces (a null too).
/// With `setters`, notes `source` as the setter of what `top` brought.
void merge(Tree& base, Tree&& top, Setters* setters = nullptr, int source = -1,
           const std::string& prefix = {});

/// The source to blame for `error`: the one whose value stands at its key, or, for a missing
/// key, the one source that made its table. Nothing when no single source is to blame.
std::optional<int> blame(const ConfigError& error, const Setters& setters);

}  // namespace brolt::settings
