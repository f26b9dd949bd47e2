// Reading and resolving a cast's options. Every value becomes a JSON value first: a settings
// file's is one already; a text (-o, the front matter) is read as JSON where the option allows it
// (a number option always, `stop` when it reads as a text or a list of texts, a prefixed option
// whenever it parses) and is a JSON text otherwise. The option's checks then look at that value
// alone, whatever its source. Values nested deeper than 64 levels are not read as JSON, so that
// nothing later walks a structure deep enough to exhaust the stack.
//
// Precedence: the values arrive with the command line's first, then the grimoire's, then the
// settings'; the first source that gives a name wins it, and values of later sources for that
// name are not looked at (a bad value the command line overrides does not stop the cast).

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "commandline/suggest.hpp"
#include "options/options.hpp"
#include "text/quote.hpp"

namespace brolt::options {
namespace {

using Json = nlohmann::json;

constexpr int max_depth = 64;

/// `text` read as JSON, or nothing when it is not JSON or nests deeper than max_depth.
std::optional<Json> read_json(std::string_view text) {
  bool too_deep = false;
  const Json::parser_callback_t limit = [&too_deep](int depth, Json::parse_event_t, Json&) {
    if (depth >= max_depth) too_deep = true;  // depth counts from 0
    return !too_deep;
  };
  Json value = Json::parse(text.begin(), text.end(), limit, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

bool is_texts(const Json& v) {
  if (v.is_string()) return true;
  return v.is_array() &&
         std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
}

/// The value `g` gives; `kind` is the standard option's, or nothing for a prefixed one.
Json value_of(const Given& g, std::optional<Kind> kind) {
  if (g.form == Given::Form::json) return Json::parse(g.value);
  std::optional<Json> parsed = read_json(g.value);
  if (parsed && (kind != Kind::texts || is_texts(*parsed))) return std::move(*parsed);
  return Json(g.value);
}

bool within(double v, std::optional<double> min, std::optional<double> max) {
  return (!min || v >= *min) && (!max || v <= *max);
}

bool fits(const Standard& s, const Json& v) {
  switch (s.kind) {
    case Kind::number:
      return v.is_number() && std::isfinite(v.get<double>()) &&
             within(v.get<double>(), s.min, s.max);
    case Kind::integer:
      return v.is_number_integer() && within(v.get<double>(), s.min, s.max);
    case Kind::texts:
      return is_texts(v);
  }
  return false;
}

/// The value as a message shows it: a text quoted, a settings file's JSON as it is.
std::string shown(const Given& g, bool usage) {
  if (g.form == Given::Form::json) return usage ? "'" + g.value + "'" : g.value;
  return usage ? "'" + g.value + "'" : text::quoted(g.value);
}

Problem unknown(const Given& g, const std::optional<std::string>& suggestion) {
  if (g.origin.source == Source::command_line)
    return {"unknown option '" + g.name + "' for '--option'" +
                (suggestion ? " (did you mean '" + *suggestion + "'?)" : ""),
            true};
  return {"Unknown option " + text::quoted(g.name) + " in " + g.origin.text() +
              (suggestion ? " (did you mean " + text::quoted(*suggestion) + "?)" : ""),
          false};
}

Problem reserved_member(const Given& g, std::string_view member) {
  if (g.origin.source == Source::command_line)
    return {"the option '" + g.name + "' cannot be given: brolt writes '" + std::string(member) +
                "' itself",
            true};
  return {"The option " + text::quoted(g.name) + " in " + g.origin.text() +
              " cannot be given: brolt writes " + text::quoted(member) + " itself",
          false};
}

Problem bad_value(const Given& g, const Standard& s) {
  const std::string what = expected(s, s.min, s.max);
  if (g.origin.source == Source::command_line)
    return {"invalid value " + shown(g, true) + " for '-o " + g.name + "': it must be " + what,
            true};
  return {"Invalid value " + shown(g, false) + " for the option " + text::quoted(g.name) + " in " +
              g.origin.text() + ": it must be " + what,
          false};
}

/// The prefix `name` begins with, followed by at least one character, or nothing.
std::optional<std::string_view> prefix_of(std::string_view name,
                                          std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (name.size() > p.size() && name.starts_with(p)) return p;
  return std::nullopt;
}

/// The known name closest to `name`: a standard one, or `name`'s member under a known prefix.
std::optional<std::string> suggestion(std::string_view name,
                                      std::span<const std::string_view> prefixes) {
  std::vector<std::string> names;
  for (const Standard& s : standard()) names.emplace_back(s.name);
  if (const std::size_t dot = name.find('.'); dot != std::string_view::npos)
    for (std::string_view p : prefixes)
      names.push_back(std::string(p) + std::string(name.substr(dot + 1)));
  return closest(name, names);
}

struct Slot {
  std::string name;
  Json value;
  Origin origin;
};

}  // namespace

Result<Given> parse_argument(std::string_view argument) {
  const std::size_t eq = argument.find('=');
  if (eq == std::string_view::npos || eq == 0)
    return Problem{"invalid value '" + std::string(argument) +
                       "' for '--option': write it as NAME=VALUE, such as temperature=0.2",
                   true};
  return Given{std::string(argument.substr(0, eq)), std::string(argument.substr(eq + 1)),
               Given::Form::text, Origin{}};
}

bool is_option_key(std::string_view key) {
  if (find_standard(key)) return true;
  const std::size_t dot = key.find('.');
  if (dot == 0 || dot == std::string_view::npos || dot + 1 == key.size()) return false;
  return std::all_of(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(dot), [](char c) {
    return std::islower(static_cast<unsigned char>(c)) ||
           std::isdigit(static_cast<unsigned char>(c)) || c == '_';
  });
}

Result<std::vector<Option>> resolve(const std::vector<Given>& given,
                                    std::span<const std::string_view> prefixes) {
  std::vector<Slot> slots;
  for (const Given& g : given) {
    const Standard* s = find_standard(g.name);
    if (!s) {
      const auto prefix = prefix_of(g.name, prefixes);
      if (!prefix) return unknown(g, suggestion(g.name, prefixes));
      const std::string_view member = std::string_view(g.name).substr(prefix->size());
      if (is_reserved(member)) return reserved_member(g, member);
    }
    auto slot =
        std::find_if(slots.begin(), slots.end(), [&](const Slot& x) { return x.name == g.name; });
    if (slot != slots.end() && slot->origin.source != g.origin.source) continue;

    Json value = value_of(g, s ? std::optional(s->kind) : std::nullopt);
    if (s && !fits(*s, value)) return bad_value(g, *s);
    if (s && s->kind == Kind::texts && value.is_string()) value = Json::array({std::move(value)});
    if (slot == slots.end())
      slots.push_back({g.name, std::move(value), g.origin});
    else if (s && s->kind == Kind::texts)
      slot->value.insert(slot->value.end(), value.begin(), value.end());
    else
      *slot = {g.name, std::move(value), g.origin};
  }

  std::vector<Slot*> order;
  for (const Standard& s : standard())
    for (Slot& slot : slots)
      if (slot.name == s.name) order.push_back(&slot);
  const std::size_t standards = order.size();
  for (Slot& slot : slots)
    if (!find_standard(slot.name)) order.push_back(&slot);
  std::sort(order.begin() + static_cast<std::ptrdiff_t>(standards), order.end(),
            [](const Slot* a, const Slot* b) { return a->name < b->name; });
  std::vector<Option> out;
  for (Slot* slot : order)
    out.push_back({std::move(slot->name),
                   slot->value.dump(-1, ' ', false, Json::error_handler_t::replace),
                   std::move(slot->origin)});
  return out;
}

}  // namespace brolt::options
