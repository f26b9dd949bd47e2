// UTF-8 checks. Whether a text is UTF-8 is simdjson's check (vector instructions, the same rules);
// where the first bad byte is, the finder skips runs of ASCII eight bytes at a time and decodes
// the rest one sequence at a time by the well-formed byte ranges (decode.hpp); the lossy repair
// replaces each maximal subpart of an ill-formed sequence with one U+FFFD, the usual practice.
// Trimming walks the code points once and keeps the span between the first and the last that is not
// White_Space.

#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <simdjson.h>

#include "text/decode.hpp"

namespace text {
namespace {

bool ascii_block(std::string_view s, std::size_t i) {
  std::uint64_t word;
  std::memcpy(&word, s.data() + i, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size() && ascii_block(s, i)) {
      i += 8;
      continue;
    }
    const Utf8Step step = decode_utf8(s, i);
    if (!step.valid) return i;
    i += step.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view s) { return simdjson::validate_utf8(s.data(), s.size()); }

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const Utf8Step step = decode_utf8(s, i);
    if (step.valid)
      out.append(s.substr(i, step.length));
    else
      out.append("\xEF\xBF\xBD");
    i += step.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t begin = s.size(), end = 0, i = 0;
  while (i < s.size()) {
    const Utf8Step step = decode_utf8(s, i);
    if (!step.valid || !is_white_space(step.cp)) {
      if (begin == s.size()) begin = i;
      end = i + step.length;
    }
    i += step.length;
  }
  if (begin == s.size()) return s.substr(s.size());
  return s.substr(begin, end - begin);
}

}  // namespace text
