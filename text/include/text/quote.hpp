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

}  // namespace text
