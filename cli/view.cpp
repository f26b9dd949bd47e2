// The view of an answer: the mode, then whether the Markdown parser's library can be opened (it
// is opened here, before any of the answer is written, so that a missing or broken one costs the
// rendering alone), then the shape of the terminal from the terminal itself (TIOCGWINSZ) or from
// COLUMNS and LINES.

#include "view.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "output.hpp"

namespace brolt {
namespace {

/// A size from the environment: digits only, 1 to 9999.
std::optional<unsigned> size_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  const std::string_view digits(value);
  if (digits.empty() || digits.size() > 4 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  unsigned n = 0;
  for (const char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

std::optional<render::Options> answer_view(std::optional<RenderMode> option,
                                           std::optional<RenderMode> setting) {
  const RenderMode mode = option.value_or(setting.value_or(RenderMode::automatic));
  if (mode == RenderMode::never) return std::nullopt;
  const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  if (mode == RenderMode::automatic) {
    const char* term = std::getenv("TERM");
    if (!terminal || (term != nullptr && std::string_view(term) == "dumb")) return std::nullopt;
  }
  if (const std::optional<std::string> why = render::why_unavailable()) {
    out::error("Warning: cannot load " + std::string(render::markdown_library) + " (" + *why +
               "): the answer is not rendered\n");
    return std::nullopt;
  }
  render::Options options;
  winsize size{};
  const bool sized = terminal && ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0;
  if (sized && size.ws_col > 0)
    options.width = size.ws_col;
  else
    options.width = size_variable("COLUMNS").value_or(80);
  if (sized && size.ws_row > 0)
    options.height = size.ws_row;
  else
    options.height = size_variable("LINES").value_or(24);
  const char* no_color = std::getenv("NO_COLOR");
  options.style = no_color == nullptr || *no_color == '\0';
  options.drafts = terminal;
  return options;
}

}  // namespace brolt
