#pragma once
// What one cast asks of a back end: the grimoire's prompts, the input, the options. A back end's
// factory receives it whole, so a new per-grimoire knob is a member here and a use in the back
// ends that honour it.

#include <string>
#include <string_view>
#include <vector>

#include "text/json_writer.hpp"

namespace brolt {

struct CastRecord {
  std::string model;  ///< what the model selector names after the back end's prefix
  std::string input;  ///< the user's words and piped text
  std::string system_prompt;
  std::string user_prompt;
  bool stream = true;  ///< the answer streamed as it comes, or asked for whole
  /// The generation options this back end sends, by its own member names, in order
  /// (options/options.hpp: for_back_end); empty: none, the request as it is without them.
  std::vector<text::json::Member> options = {};
};

/// The text of the user's turn: the input alone, or the user prompt, a blank line and the input.
std::string user_text(std::string input, std::string_view user_prompt);

}  // namespace brolt
