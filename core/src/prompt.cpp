// The prompt split. Both markers are found once, by their first occurrence anywhere in the text;
// their order picks the spans, and each span is trimmed of Unicode white space. The core library
// stands alone, so the White_Space code points are listed here instead of asking ICU.

#include "core/prompt.hpp"

#include <cstddef>

namespace core {
namespace {

constexpr std::string_view system_marker = "[//]: # (SYSTEM)\n";
constexpr std::string_view user_marker = "[//]: # (USER)\n";

/// The length of the White_Space character at the start of `s`, or 0 when there is none.
std::size_t space_at_start(std::string_view s) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if ((b(0) >= 0x09 && b(0) <= 0x0D) || b(0) == 0x20) return 1;
  if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  const unsigned c = (b(0) << 16) | (b(1) << 8) | b(2);
  const bool space = c == 0xE19A80                        // U+1680
                     || (c >= 0xE28080 && c <= 0xE2808A)  // U+2000..U+200A
                     || c == 0xE280A8 || c == 0xE280A9    // U+2028, U+2029
                     || c == 0xE280AF || c == 0xE2819F    // U+202F, U+205F
                     || c == 0xE38080;                    // U+3000
  return space ? 3 : 0;
}

/// The length of the White_Space character that ends `s`, or 0 when there is none.
std::size_t space_at_end(std::string_view s) {
  for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}})
    if (s.size() >= n && space_at_start(s.substr(s.size() - n)) == n) return n;
  return 0;
}

std::string trimmed(std::string_view s) {
  while (std::size_t n = space_at_start(s)) s.remove_prefix(n);
  while (std::size_t n = space_at_end(s)) s.remove_suffix(n);
  return std::string(s);
}

}  // namespace

std::pair<std::string, std::string> parse_content(std::string_view text) {
  const std::size_t sys = text.find(system_marker);
  const std::size_t usr = text.find(user_marker);
  constexpr auto none = std::string_view::npos;
  const auto after_system = [&](std::size_t end) {
    const std::size_t from = sys + system_marker.size();
    return text.substr(from, end == none ? none : end - from);
  };
  const auto after_user = [&](std::size_t end) {
    const std::size_t from = usr + user_marker.size();
    return text.substr(from, end == none ? none : end - from);
  };
  if (sys == none && usr == none) return {trimmed(text), {}};
  if (usr == none) return {trimmed(after_system(none)), {}};
  if (sys == none) return {{}, trimmed(after_user(none))};
  if (sys < usr) return {trimmed(after_system(usr)), trimmed(after_user(none))};
  return {trimmed(after_system(none)), trimmed(after_user(sys))};
}

}  // namespace core
