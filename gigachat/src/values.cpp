// Reading the values inside the service's records: strings (unescaped straight into their
// destination, the text left as it was), integers within their type's range, roles by name; a
// failure is worded with the line and column where the cursor stands.

#include "values.hpp"

#include <limits>
#include <type_traits>

namespace gigachat::values {
namespace {

using text::json::Type;

std::string_view type_name(Type t) {
  switch (t) {
    case Type::array:
      return "sequence";
    case Type::object:
      return "map";
    case Type::number:
      return "number";
    case Type::string:
      return "string";
    case Type::boolean:
      return "boolean";
    case Type::null:
      return "null";
  }
  return "value";
}

// Integers: a JSON integer within [lo, hi]; fractions and exponents are refused.
template <class Int>
bool read_int(Ctx& c, Int& out, std::string_view name) {
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  const std::size_t at = c.here();
  std::string_view token;
  if (!c.cursor->number(token)) return invalid_type(c, name, at);
  std::uint64_t u = 0;
  std::int64_t i = 0;
  if (text::json::to_u64(token, u)) {
    if (u > static_cast<std::uint64_t>(hi))
      return c.fail_at(
          "invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(name), at);
    out = static_cast<Int>(u);
    return true;
  }
  if (text::json::to_i64(token, i)) {
    if constexpr (std::is_signed_v<Int>) {
      if (i >= static_cast<std::int64_t>(lo) && i <= static_cast<std::int64_t>(hi)) {
        out = static_cast<Int>(i);
        return true;
      }
    }
    return c.fail_at(
        "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(name), at);
  }
  if (token.find_first_of(".eE") == std::string_view::npos)  // an integer out of every range
    return c.fail_at(
        "invalid value: integer `" + std::string(token) + "`, expected " + std::string(name), at);
  return c.fail_at("invalid type: floating point, expected " + std::string(name), at);
}

constexpr std::string_view role_list = "expected one of `system`, `assistant`, `user`";

bool role_named(Ctx& c, std::string_view s, Role& out, std::size_t at) {
  if (s == "system")
    out = Role::System;
  else if (s == "assistant")
    out = Role::Assistant;
  else if (s == "user")
    out = Role::User;
  else
    return c.fail_at("unknown variant `" + std::string(s) + "`, " + std::string(role_list), at);
  return true;
}

}  // namespace

bool invalid_type(Ctx& c, std::string_view expected, std::size_t at) {
  Type t;
  if (!c.cursor->peek(t)) return c.fail(c.cursor->error());
  return c.fail_at(
      "invalid type: " + std::string(type_name(t)) + ", expected " + std::string(expected), at);
}

// A string is unescaped straight into `out`, not into the text and then copied: a whole
// answer's text is then held once beside the body, not twice.
bool read(Ctx& c, std::string& out) {
  const std::size_t at = c.here();
  if (c.cursor->string_to(out)) return true;
  out.clear();
  return invalid_type(c, "a string", at);
}

bool read_text(Ctx& c, std::string& out) {
  // Shorter strings are copied: taking the buffer costs the next event an allocation.
  constexpr std::size_t long_text = 64 * 1024;
  if (!c.owner || c.taken) return read(c, out);
  const std::size_t from = c.cursor->offset();
  Cursor probe = *c.cursor;  // finds the string's extent and checks it, changing nothing
  text::json::Type type;
  if (!probe.peek(type) || type != text::json::Type::string || !probe.skip() ||
      probe.position() - from < long_text)
    return read(c, out);
  const std::size_t to = probe.position();
  std::size_t chars = 0;
  for (std::size_t i = from; i < to; ++i)
    chars += (static_cast<unsigned char>(c.text[i]) & 0xc0) != 0x80;
  std::string_view view;
  if (!c.cursor->string(view)) return read(c, out);  // not reached: the probe read it
  const char* buffer = c.owner->data();
  c.taken = Ctx::Taken{
      buffer, static_cast<std::size_t>(view.data() - buffer), view.size(), from, to, chars};
  out = std::move(*c.owner);  // the same block: the cursor reads on in it
  c.owner->clear();
  return true;
}

bool read(Ctx& c, std::optional<std::string>& out) {
  if (c.cursor->null()) {
    out.reset();
    return true;
  }
  return read(c, out.emplace());
}

bool read(Ctx& c, std::uint32_t& out) { return read_int(c, out, "u32"); }
bool read(Ctx& c, std::int32_t& out) { return read_int(c, out, "i32"); }
bool read(Ctx& c, std::int64_t& out) { return read_int(c, out, "i64"); }
bool read(Ctx& c, std::uint64_t& out) { return read_int(c, out, "u64"); }

// A role: its name as a string, or an object whose only member is the name with null.
bool read(Ctx& c, Role& out) {
  Cursor& cur = *c.cursor;
  const std::size_t at = c.here();
  Type t;
  if (!cur.peek(t)) return c.fail(cur.error());
  if (t == Type::string) {
    std::string s;
    if (!cur.string_to(s)) return c.fail(cur.error());
    return role_named(c, s, out, at);
  }
  if (t != Type::object) return invalid_type(c, "a role", at);
  cur.object();
  std::size_t members = 0;
  std::string_view key;
  while (cur.member(key)) {
    if (members++ > 0)
      return c.fail_at("invalid type: map with more than one member, expected a role", at);
    if (!role_named(c, key, out, at)) return false;
    const std::size_t value_at = c.here();
    if (!cur.null()) return invalid_type(c, "unit", value_at);
  }
  if (cur.failed()) return c.fail(cur.error());
  if (members == 0) return c.fail_at("invalid type: empty map, expected a role", at);
  return true;
}

bool read(Ctx& c, std::optional<Role>& out) {
  if (c.cursor->null()) {
    out.reset();
    return true;
  }
  return read(c, out.emplace());
}

}  // namespace gigachat::values
