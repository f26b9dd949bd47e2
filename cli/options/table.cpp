// The table of standard options and what their values must be. A new standard option is a row
// here; each back end then says in its own mapping whether it takes it and as which member.

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "options/options.hpp"
#include "text/quote.hpp"

namespace brolt::options {
namespace {

// Each row gives the option's name, its kind, an optional lowest and highest value, and its help
// text. A nullopt bound leaves that side open: max_tokens takes 1 or more with no upper limit, and
// seed takes any whole number.
constexpr std::array table = {
    Standard{"temperature", Kind::number, 0.0, 2.0,
             "sampling temperature: lower is steadier, higher more varied"},
    Standard{"top_p", Kind::number, 0.0, 1.0,
             "nucleus sampling: draw only from the likeliest tokens whose chances add up to this"},
    Standard{"max_tokens", Kind::integer, 1.0, std::nullopt, "the most tokens the answer may have"},
    Standard{"seed", Kind::integer, std::nullopt, std::nullopt,
             "the random seed, for answers that repeat"},
    Standard{"stop", Kind::texts, std::nullopt, std::nullopt,
             "a text that ends the answer where it would appear (several add up)"},
};

// is_reserved compares member names against these exactly, case included.
constexpr std::array<std::string_view, 5> reserved = {"model", "messages", "prompt", "system",
                                                      "stream"};

// fmt's "{}" writes the shortest text that reads back as the same double, so 2.0 becomes "2" and
// 0.5 stays "0.5".
std::string number(double value) { return fmt::format("{}", value); }

}  // namespace

std::span<const Standard> standard() { return table; }

// Searches by exact name and returns a pointer into the static table, which lives as long as the
// program, or nullptr when no row has that name.
const Standard* find_standard(std::string_view name) {
  for (const Standard& s : table)
    if (s.name == name) return &s;
  return nullptr;
}

// The bounds come apart from the option's own so that a caller can narrow them. wire.cpp passes a
// back end's max here, so temperature with a max of 1 reads "a number from 0 to 1".
std::string expected(const Standard& option, std::optional<double> min, std::optional<double> max) {
  std::string what = option.kind == Kind::number    ? "a number"
                     : option.kind == Kind::integer ? "a whole number"
                                                    : "a text or a list of texts";
  if (min && max) return what + " from " + number(*min) + " to " + number(*max);
  if (min) return what + " of at least " + number(*min);
  if (max) return what + " of at most " + number(*max);
  return what;
}

bool is_reserved(std::string_view member) {
  return std::find(reserved.begin(), reserved.end(), member) != reserved.end();
}

// A settings origin with an empty file path says only "the settings"; the switch's break falls
// through to the final return.
std::string Origin::text() const {
  switch (source) {
    case Source::command_line:
      return "-o";
    case Source::grimoire:
      return "the grimoire " + text::quoted(file);
    case Source::settings:
      break;
  }
  return file.empty() ? std::string("the settings") : "the settings file " + text::quoted(file);
}

}  // namespace brolt::options
