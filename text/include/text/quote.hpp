#pragma once
// The quoted form in which names, paths, tags, header values and error messages are shown.

#include <string>
#include <string_view>

namespace text {

/// `s` between double quotes: `"` and `\` get a backslash; LF, CR, tab and NUL are \n \r \t \0;
/// other control and non-printing characters (Cc Cf Cs Co Cn Zl Zp, Zs but the space) and
/// combining marks (Grapheme_Extend) are \u{hex}; bytes that are not valid UTF-8 are \xHH;
/// everything else, the single quote included, stands as it is.
std::string quoted(std::string_view s);

/// `s` as it may go to a terminal: control characters (C0, DEL, C1) other than line feed and tab
/// written as in quoted() (\r, \0, \u{1b}, \u{9b}), bytes that are not UTF-8 as \xHH; every
/// other character as it is, quotes and backslashes included. For text a peer chose.
std::string without_controls(std::string_view s);

}  // namespace text
