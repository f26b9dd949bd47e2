#pragma once
// The prompt pair of a grimoire: its system prompt and its user prompt, cut at two marker lines.

#include <string>
#include <string_view>
#include <utility>

namespace core {

/// Splits a grimoire's whole text at the first "[//]: # (SYSTEM)\n" and "[//]: # (USER)\n" and
/// returns (system prompt, user prompt), each trimmed; without markers the whole text is the
/// system prompt.
std::pair<std::string, std::string> parse_content(std::string_view text);

}  // namespace core
