#pragma once
// Choosing a back end from the model selector, over the table of back ends (services/): the cast
// chooses here and nowhere else.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/service.hpp"

namespace brolt {

/// A row of the table of back ends, as the cast uses it.
using BackEnd = Service;

/// The back end `selector` names, or nullptr; `model` gets what follows a prefix.
const BackEnd* find_back_end(std::string_view selector, std::string& model);

/// How each back end's selector begins, for completing a --model value: "ollama/", "giga".
std::vector<std::string_view> selector_beginnings();

/// Every back end's prefix of its own generation options: "ollama.", "giga.", ...
std::vector<std::string_view> option_prefixes();

/// The selectors as messages list them, quoted: "ollama/<model>", "giga" or "openai/<model>".
std::string known_selectors();

}  // namespace brolt
