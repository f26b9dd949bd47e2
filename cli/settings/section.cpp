// The kinds of value a settings key may hold, and the words for a value of the wrong kind.

#include "settings/section.hpp"

#include "text/quote.hpp"

namespace brolt::settings {

// Gives the words that wrong_type puts after "not", by the value's parsed type; signed and
// unsigned integers both read as "an integer", and a binary value is named "a date or time".
std::string kind_of(const Tree& value) {
  switch (value.type()) {
    case Tree::value_t::null:
      return "null";
    case Tree::value_t::string:
      return "text";
    case Tree::value_t::boolean:
      return "a boolean";
    case Tree::value_t::number_integer:
    case Tree::value_t::number_unsigned:
      return "an integer";
    case Tree::value_t::number_float:
      return "a number with a fraction";
    case Tree::value_t::array:
      return "a list";
    case Tree::value_t::object:
      return "a table";
    case Tree::value_t::binary:
      return "a date or time";
    default:
      return "a value of another type";
  }
}

// The key is taken by value so that, once the message is built from it, it can be moved into the
// error; wrong_type("net.idle_timeout", "text", "a list") reads "net.idle_timeout must be text,
// not a list".
ConfigError wrong_type(std::string key, std::string_view expected, std::string_view found) {
  std::string message = key + " must be " + std::string(expected) + ", not " + std::string(found);
  return ConfigError{std::move(message), std::move(key)};
}

namespace {

ConfigError missing(const std::string& key) { return ConfigError{key + " is missing", key}; }

}  // namespace

// Only an absent key is missing; a null value fails as the wrong type, "null", unlike
// optional_text.
Read<std::string> required_text(const Tree* value, const std::string& key) {
  if (!value) return missing(key);
  if (!value->is_string()) return wrong_type(key, "text", kind_of(*value));
  return Read<std::string>(boost::system::in_place_value, value->get<std::string>());
}

Read<std::optional<std::string>> optional_text(const Tree* value, const std::string& key) {
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(key, "text", kind_of(*value));
  return std::optional<std::string>(value->get<std::string>());
}

Read<std::uint16_t> port(const Tree* value, const std::string& key) {
  constexpr std::string_view expected = "an integer from 0 to 65535";
  if (!value) return missing(key);
  // Unsigned and signed integers are checked apart so that a negative value is never read as an
  // unsigned one; -1 fails both ranges and is told as "-1", as is 70000, while 80.0 is "a number
  // with a fraction".
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 65535)
    return static_cast<std::uint16_t>(value->get<std::uint64_t>());
  if (value->is_number_integer() && !value->is_number_unsigned() &&
      value->get<std::int64_t>() >= 0 && value->get<std::int64_t>() <= 65535)
    return static_cast<std::uint16_t>(value->get<std::int64_t>());
  if (value->is_number_integer()) return wrong_type(key, expected, value->dump());
  if (value->is_string())
    return wrong_type(key, expected, "text " + text::quoted(value->get<std::string>()));
  return wrong_type(key, expected, kind_of(*value));
}

Read<std::optional<double>> seconds(const Tree* value, const std::string& key) {
  if (!value || value->is_null()) return std::optional<double>();
  const double year = 365.0 * 24 * 3600;
  // Fractions are accepted: 0.5 passes, while 0, -5 or 31536001 (a year is 31536000 seconds) fail,
  // with the number shown.
  if (value->is_number()) {
    const double s = value->get<double>();
    if (s > 0 && s <= year) return std::optional<double>(s);
  }
  return wrong_type(key, "a number of seconds above 0 and at most a year",
                    value->is_number() ? value->dump() : kind_of(*value));
}

// An absent value becomes null, so to_tree writes the key as null rather than leaving it out.
Tree tree_of(const std::optional<std::string>& value) {
  return value ? Tree(*value) : Tree(nullptr);
}
Tree tree_of(const std::optional<double>& value) { return value ? Tree(*value) : Tree(nullptr); }

std::string shown(std::string_view value) { return "`" + std::string(value) + "`"; }

std::string none() { return "—"; }

}  // namespace brolt::settings
