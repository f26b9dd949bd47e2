#pragma once
// The table of back ends: which model selector names which back end, the factory that builds its
// strategy from the settings and the cast record, and what a cast says when the settings lack
// the back end's configuration. The cast chooses here and nowhere else.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/cast_record.hpp"
#include "backend/plan.hpp"
#include "options/options.hpp"

namespace brolt {

struct Config;

struct BackEnd {
  enum class Match {
    prefix,  ///< the selector starts with `selector`; the model is what follows
    whole,   ///< the selector is `selector` exactly; there is no model to take from it
  };
  std::string_view selector;
  Match match;
  std::string_view shown;                  ///< the selector as messages write it: "ollama/<model>"
  std::string_view missing_configuration;  ///< the command error without the configuration
  /// The planned cast; std::nullopt when the settings lack the back end's configuration.
  std::optional<Plan> (*make)(const Config& settings, CastRecord record);
  /// The generation options it takes and their member names, and its prefix (beside the factory).
  const options::BackEndOptions* options;
};

/// Every back end, in the order messages name them.
std::span<const BackEnd> back_ends();

/// The back end `selector` names, or nullptr; `model` gets what follows a prefix.
const BackEnd* find_back_end(std::string_view selector, std::string& model);

/// How each back end's selector begins, for completing a --model value: "ollama/", "giga".
std::vector<std::string_view> selector_beginnings();

/// Every back end's prefix of its own generation options: "ollama.", "giga.", ...
std::vector<std::string_view> option_prefixes();

/// The selectors as messages list them, quoted: "ollama/<model>", "giga" or "openai/<model>".
std::string known_selectors();

}  // namespace brolt
