// The user's turn, as every back end sends it.

#include "backend/cast_record.hpp"

namespace brolt {

std::string user_text(std::string input, std::string_view user_prompt) {
  if (user_prompt.empty()) return input;
  std::string text;
  text.reserve(user_prompt.size() + 2 + input.size());
  text += user_prompt;
  text += "\n\n";
  text += input;
  return text;
}

}  // namespace brolt
