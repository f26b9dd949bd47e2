#pragma once
// UTF-8 checks and repairs, and Unicode white-space trimming.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text {

/// Whether `s` is entirely valid UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);
/// The offset of the first byte that does not start a valid UTF-8 sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);
/// `s` with every maximal invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view s);
/// Whether `c` has the Unicode White_Space property (the 25 code points of Unicode 15).
bool is_white_space(char32_t c);
/// `s` without Unicode white space (White_Space property) at either end; `s` must be UTF-8.
std::string_view trim(std::string_view s);

}  // namespace text
