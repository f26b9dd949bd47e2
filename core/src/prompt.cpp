// The prompt split. Both markers are found once, by their first occurrence anywhere in the text;
// their order picks the spans, and each span is trimmed of Unicode white space (text::trim).

#include "core/prompt.hpp"

#include <cstddef>

#include "text/utf8.hpp"

namespace core {
namespace {

constexpr std::string_view system_marker = "[//]: # (SYSTEM)\n";
constexpr std::string_view user_marker = "[//]: # (USER)\n";

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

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
