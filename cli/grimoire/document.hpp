#pragma once
// A grimoire's front matter: its metadata record, the reader and the text rendering.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brolt {

struct GrimoireMetadata {
  std::string author = "Who'knows guy";
  std::string title = "Untitled";
  std::vector<std::string> tags;
  std::string description = "No description is avaible";
  /// The `model` key: the model selector this grimoire is cast with unless --model names one.
  /// Not one of the four fields above: read whether or not they are, and never rendered.
  std::optional<std::string> model;
  /// The keys that name generation options (options/options.hpp: is_option_key) with their
  /// trimmed values, in the order the keys first appear, the last value of a key winning. Like
  /// `model`, read whether or not the four fields are, and never rendered.
  std::vector<std::pair<std::string, std::string>> options;
};

/// Reads the front matter of a grimoire's whole text; the four fields take their defaults when it
/// has none, has no title, or its tags are not a bracketed list. `model` is the trimmed value of
/// the last `model` line, absent when there is none or it is empty; `options` the option keys.
GrimoireMetadata get_meta(std::string_view text);

/// "\n Author: A \n Title: T \n Tags: [\"x\", \"y\"] \n Description: D" (no final line feed).
std::string render(const GrimoireMetadata& meta);

}  // namespace brolt
