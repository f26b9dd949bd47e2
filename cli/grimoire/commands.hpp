#pragma once
// The grimoires subcommands: list, add, explain.

#include <string>

#include "outcome.hpp"

namespace brolt {

Outcome list_grimoires();
Outcome add_grimoire(const std::string& grimoire);
Outcome explain_grimoire(const std::string& grimoire);

}  // namespace brolt
