// Reading the values inside the service's records: strings (unescaped straight into their
// destination), integers within their type's range, roles by name; a failure is worded with the
// line and column where simdjson's iterator stands.

#include "values.hpp"

#include <limits>
#include <memory>

namespace gigachat::values {
namespace {

std::string_view type_name(od::value& v) {
  od::json_type t;
  if (v.type().get(t)) return "invalid value";
  switch (t) {
    case od::json_type::array:
      return "sequence";
    case od::json_type::object:
      return "map";
    case od::json_type::number:
      return "number";
    case od::json_type::string:
      return "string";
    case od::json_type::boolean:
      return "boolean";
    case od::json_type::null:
      return "null";
  }
  return "value";
}

bool is_null(od::value& v) {
  bool null = false;
  return !v.is_null().get(null) && null;
}

// Unescapes the raw string at `src` (just past its opening quote) into `dst`, as simdjson does
// for a string it is asked for; nullptr when an escape is invalid.
std::uint8_t* unescape(const std::uint8_t* src, std::uint8_t* dst) {
  thread_local std::unique_ptr<simdjson::internal::dom_parser_implementation> strings = [] {
    std::unique_ptr<simdjson::internal::dom_parser_implementation> p;
    if (simdjson::get_active_implementation()->create_dom_parser_implementation(64, 1, p))
      p.reset();
    return p;
  }();
  if (!strings) return nullptr;
  return strings->parse_string(src, dst);
}

// Integers: a JSON integer within [lo, hi]; fractions and exponents are refused.
template <class Int>
bool read_int(Ctx& c, od::value v, Int& out, std::string_view name) {
  constexpr auto lo = std::numeric_limits<Int>::min();
  constexpr auto hi = std::numeric_limits<Int>::max();
  const std::size_t at = c.here();
  std::uint64_t u = 0;
  std::int64_t i = 0;
  if (!v.get_uint64().get(u)) {
    if (u > static_cast<std::uint64_t>(hi))
      return c.fail_at(
          "invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(name), at);
    out = static_cast<Int>(u);
    return true;
  }
  if (!v.get_int64().get(i)) {
    if constexpr (std::is_signed_v<Int>) {
      if (i >= static_cast<std::int64_t>(lo) && i <= static_cast<std::int64_t>(hi)) {
        out = static_cast<Int>(i);
        return true;
      }
    }
    return c.fail_at(
        "invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(name), at);
  }
  od::json_type t;
  if (v.type().get(t) || t != od::json_type::number) return invalid_type(c, v, name, at);
  std::string_view token = v.raw_json_token();
  {
    while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                              token.back() == '\t'))
      token.remove_suffix(1);
    if (token.find_first_of(".eE") == std::string_view::npos)  // an integer out of every range
      return c.fail_at(
          "invalid value: integer `" + std::string(token) + "`, expected " + std::string(name), at);
  }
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

bool invalid_type(Ctx& c, od::value& v, std::string_view expected, std::size_t at) {
  od::json_type t;
  if (v.type().get(t)) return c.fail_at("expected value", at);  // not a JSON value at all
  return c.fail_at(
      "invalid type: " + std::string(type_name(v)) + ", expected " + std::string(expected), at);
}

// A string is unescaped straight into `out`, not into the parser's buffer and then copied: a
// whole answer's text is then held once beside the body, not twice.
bool read(Ctx& c, od::value v, std::string& out) {
  const std::size_t at = c.here();
  const std::string_view token = v.raw_json_token();  // the quoted text and its trailing blanks
  od::raw_json_string raw;
  if (auto e = v.get_raw_json_string().get(raw)) {
    if (e == simdjson::INCORRECT_TYPE) return invalid_type(c, v, "a string", at);
    return c.fail(e);
  }
  // The unescaped text is never longer than the quoted one; the unescaper writes whole blocks,
  // up to a padding's worth past the end.
  out.resize(token.size() + simdjson::SIMDJSON_PADDING);
  auto* const dst = reinterpret_cast<std::uint8_t*>(out.data());
  const std::uint8_t* const end = unescape(reinterpret_cast<const std::uint8_t*>(raw.raw()), dst);
  if (!end) {
    out.clear();
    return c.fail(simdjson::STRING_ERROR);
  }
  out.resize(static_cast<std::size_t>(end - dst));
  return true;
}

bool read(Ctx& c, od::value v, std::optional<std::string>& out) {
  if (is_null(v)) {
    out.reset();
    return true;
  }
  return read(c, v, out.emplace());
}

bool read(Ctx& c, od::value v, std::uint32_t& out) { return read_int(c, v, out, "u32"); }
bool read(Ctx& c, od::value v, std::int32_t& out) { return read_int(c, v, out, "i32"); }
bool read(Ctx& c, od::value v, std::int64_t& out) { return read_int(c, v, out, "i64"); }
bool read(Ctx& c, od::value v, std::uint64_t& out) { return read_int(c, v, out, "u64"); }

// A role: its name as a string, or an object whose only member is the name with null.
bool read(Ctx& c, od::value v, Role& out) {
  const std::size_t at = c.here();
  od::json_type t;
  if (v.type().get(t)) return c.fail("invalid value");
  if (t == od::json_type::string) {
    std::string_view s;
    if (auto e = v.get_string().get(s)) return c.fail(e);
    return role_named(c, s, out, at);
  }
  if (t != od::json_type::object) return invalid_type(c, v, "a role", at);
  od::object obj;
  if (auto e = v.get_object().get(obj)) return c.fail(e);
  std::size_t members = 0;
  for (auto field : obj) {
    if (members++ > 0)
      return c.fail_at("invalid type: map with more than one member, expected a role", at);
    std::string_view key;
    if (auto e = field.unescaped_key().get(key)) return c.fail(e);
    od::value value;
    if (auto e = field.value().get(value)) return c.fail(e);
    if (!role_named(c, key, out, at)) return false;
    const std::size_t value_at = c.here();
    if (!is_null(value)) return invalid_type(c, value, "unit", value_at);
  }
  if (members == 0) return c.fail_at("invalid type: empty map, expected a role", at);
  return true;
}

bool read(Ctx& c, od::value v, std::optional<Role>& out) {
  if (is_null(v)) {
    out.reset();
    return true;
  }
  return read(c, v, out.emplace());
}

}  // namespace gigachat::values
