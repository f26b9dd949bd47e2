#pragma once
// "Did you mean": the known name closest to what was typed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brolt {

/// Edits (insertions, deletions, substitutions and swaps of two neighbours) between `a` and `b`.
std::size_t edit_distance(std::string_view a, std::string_view b);

/// The candidate closest to `typed`, when one is near enough to be what was meant: at most one
/// edit for a short word, two for a longer one, or `typed` is the start of the candidate (three
/// characters or more beyond the dashes). Ties go to the earlier candidate.
std::optional<std::string> closest(std::string_view typed, const std::vector<std::string>& names);

}  // namespace brolt
