#pragma once
// How many columns text takes on a terminal: CJK and emoji two, combining marks none.

#include <cstddef>
#include <string_view>

namespace render {

/// The columns of code point `c` (0, 1 or 2); a control character counts 1, as it is never
/// written as itself.
unsigned columns(char32_t c);

/// The columns of UTF-8 text `s` that holds no control characters; bytes that are not UTF-8
/// count 1 each.
std::size_t columns(std::string_view s);

/// Decodes the UTF-8 character at `s[at]`: its code point, and `at` moved past it. A byte that
/// does not start a valid sequence comes back as itself plus 0xDC00 (never a code point of text),
/// one byte long.
char32_t next_char(std::string_view s, std::size_t& at);

}  // namespace render
