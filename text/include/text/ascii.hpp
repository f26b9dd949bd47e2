#pragma once
// ASCII case: lower-casing and case-insensitive comparison of protocol words (header names,
// schemes, host names, level names). Bytes outside A-Z are left as they are, whatever the locale.

#include <string>
#include <string_view>

namespace text {

/// `c` lower-cased when it is an ASCII capital letter, else `c`.
constexpr char to_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `s` with its ASCII capital letters lower-cased.
inline std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = to_lower(c);
  return out;
}

/// Whether `a` and `b` are equal once their ASCII letters are lower-cased.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  return true;
}

}  // namespace text
