#pragma once
// Every settings key in one table: its dotted name, the type and default a reader is told, how it
// is read from the merged key tree into Config and how the defaults are written into that tree.

#include <boost/system/result.hpp>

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

/// Every key, in the order of the README's table.
std::vector<KeyInfo> keys();

/// `config` as a key tree (an absent section or value is a null), to merge files over.
Tree to_tree(const Config& config);

/// Reads the merged tree strictly into a Config: a value of the wrong type, or a missing key of a
/// section whose keys are required, is an error naming the key.
boost::system::result<Config, ConfigError> extract(const Tree& tree);

}  // namespace brolt::settings
