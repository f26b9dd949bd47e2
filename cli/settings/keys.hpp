#pragma once
// Every settings key in one table: its dotted name, the type and default a reader is told, how it
// is read from the merged key tree into Config and how the defaults are written into that tree.

#include <boost/system/result.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "settings/config.hpp"
#include "settings/configfile.hpp"
#include "settings/section.hpp"

namespace brolt::settings {

/// Every key, in the order of the README's table: `model`, each back end's section in the order
/// of the table of back ends, then `tls` and `net`.
std::vector<KeyInfo> keys();

/// `config` as a key tree (an absent section or value is a null), to merge files over.
Tree to_tree(const Config& config);

/// Gives `config` the built-in section of each back end that has one.
void set_defaults(Config& config);

/// Reads the merged tree strictly into a Config: a value of the wrong type, or a missing key of a
/// section whose keys are required, is an error naming the key.
boost::system::result<Config, ConfigError> extract(const Tree& tree);

}  // namespace brolt::settings
