// JSON reading of the service's records with simdjson On Demand: one pass over the text, no tree.
//
// Each record is described by its member names; `record()` walks an object (or the array form)
// once with text/'s record reader, dispatching each known member to a reader by index, skipping
// unknown members, rejecting a member seen twice and, at the end, one that is missing. Errors carry
// the position that simdjson's iterator reports (its current location) turned into a line and a
// column. The text is copied into a reused, padded per-thread buffer, so a warm reader allocates
// only the strings of the record it returns. A stream chunk is first offered to the fast reader of
// chunk.cpp; only what it declines comes here.

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "chunk.hpp"
#include "gigachat/api.hpp"
#include "text/json_record.hpp"
#include "text/utf8.hpp"

namespace gigachat {
namespace {

namespace od = simdjson::ondemand;

struct Ctx {
  std::string_view text;  // the padded copy; offsets refer to it
  od::document* doc = nullptr;
  std::string error;

  // The iterator's position as an offset into the text (its end when past the last token).
  std::size_t here() {
    const char* at = nullptr;
    if (doc && !doc->current_location().get(at) && at >= text.data() &&
        at <= text.data() + text.size())
      return static_cast<std::size_t>(at - text.data());
    return text.size();
  }

  // Records `problem` at the iterator's position; always returns false.
  bool fail(std::string problem) { return fail_at(std::move(problem), here()); }

  // Records a failure reported by simdjson itself.
  bool fail(simdjson::error_code e) {
    const std::size_t at = here();
    if (at >= text.size() &&
        (e == simdjson::TAPE_ERROR || e == simdjson::INCOMPLETE_ARRAY_OR_OBJECT))
      return fail_at("EOF while parsing a value", at);
    if (e == simdjson::TAPE_ERROR) return fail_at("invalid JSON structure", at);
    return fail_at(simdjson::error_message(e), at);
  }

  bool fail_at(std::string problem, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        ++line;
        column = 1;
      } else if ((c & 0xC0) != 0x80) {
        ++column;
      }
    }
    error = std::move(problem) + " at line " + std::to_string(line) + " column " +
            std::to_string(column);
    return false;
  }
};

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

bool invalid_type(Ctx& c, od::value& v, std::string_view expected, std::size_t at) {
  od::json_type t;
  if (v.type().get(t)) return c.fail_at("expected value", at);  // not a JSON value at all
  return c.fail_at(
      "invalid type: " + std::string(type_name(v)) + ", expected " + std::string(expected), at);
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

bool read(Ctx& c, od::value v, std::uint32_t& out) { return read_int(c, v, out, "u32"); }
bool read(Ctx& c, od::value v, std::int32_t& out) { return read_int(c, v, out, "i32"); }
bool read(Ctx& c, od::value v, std::int64_t& out) { return read_int(c, v, out, "i64"); }
bool read(Ctx& c, od::value v, std::uint64_t& out) { return read_int(c, v, out, "u64"); }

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

// A record with N members: `names[i]` its JSON names, `required[i]` whether it must be present,
// `member(i, value)` reads member i. The object or the array form, walked by text/'s record
// reader; its faults are worded here, where the iterator still stands.
template <std::size_t N, class Member>
bool record(Ctx& c, od::value v, std::string_view name,
            const std::array<std::string_view, N>& names, const std::array<bool, N>& required,
            Member&& member) {
  const std::size_t at = c.here();
  const text::json::Record<N> shape{names, required, true, false};
  text::json::RecordReader reader;  // unknown members are skipped: it holds nothing
  const text::json::Fault f =
      reader.read(v, shape, [&](std::size_t i, od::value& x) { return member(i, x); });
  using Kind = text::json::Fault::Kind;
  switch (f.kind) {
    case Kind::none:
      return true;
    case Kind::json:
      return c.fail(f.error);
    case Kind::not_record:
      return invalid_type(c, v, "struct " + std::string(name), at);
    case Kind::duplicate:
      return c.fail("duplicate field `" + std::string(f.name) + "`");
    case Kind::missing:
      return c.fail("missing field `" + std::string(f.name) + "`");
    case Kind::length:
      return c.fail("invalid length " + std::to_string(f.length) + ", expected struct " +
                    std::string(name) + " with " + std::to_string(N) + " elements");
    case Kind::member:
      break;
  }
  return false;
}

template <class T>
bool read_list(Ctx& c, od::value v, std::vector<T>& out) {
  const std::size_t at = c.here();
  od::array arr;
  if (auto e = v.get_array().get(arr)) {
    if (e == simdjson::INCORRECT_TYPE) return invalid_type(c, v, "a sequence", at);
    return c.fail(e);
  }
  out.clear();
  for (auto element : arr) {
    od::value item;
    if (auto e = element.get(item)) return c.fail(e);
    if (!read(c, item, out.emplace_back())) return false;
  }
  return true;
}

bool read(Ctx& c, od::value v, ChatMessage& m) {
  return record<2>(c, v, "ChatMessage", {"role", "content"}, {false, true},
                   [&](std::size_t i, od::value x) {
                     return i == 0 ? read(c, x, m.role) : read(c, x, m.content);
                   });
}

bool read(Ctx& c, od::value v, Usage& u) {
  return record<3>(
      c, v, "Usage", {"prompt_tokens", "completion_tokens", "total_tokens"}, {true, true, true},
      [&](std::size_t i, od::value x) {
        return read(c, x, i == 0 ? u.prompt_tokens : i == 1 ? u.completion_tokens : u.total_tokens);
      });
}

bool read(Ctx& c, od::value v, ChatChoice& ch) {
  return record<3>(c, v, "ChatChoice", {"message", "index", "finish_reason"}, {true, true, true},
                   [&](std::size_t i, od::value x) {
                     switch (i) {
                       case 0:
                         return read(c, x, ch.message);
                       case 1:
                         return read(c, x, ch.index);
                       default:
                         return read(c, x, ch.finish_reason);
                     }
                   });
}

bool read(Ctx& c, od::value v, ChatStreamChoice& ch) {
  return record<3>(c, v, "ChatStreamChoice", {"delta", "index", "finish_reason"},
                   {true, true, false}, [&](std::size_t i, od::value x) {
                     switch (i) {
                       case 0:
                         return read(c, x, ch.delta);
                       case 1:
                         return read(c, x, ch.index);
                       default:
                         return read(c, x, ch.finish_reason);
                     }
                   });
}

bool read(Ctx& c, od::value v, ChatCompletionResponse& r) {
  return record<5>(c, v, "ChatCompletionResponse",
                   {"choices", "created", "model", "usage", "object"},
                   {true, true, true, true, true}, [&](std::size_t i, od::value x) {
                     switch (i) {
                       case 0:
                         return read_list(c, x, r.choices);
                       case 1:
                         return read(c, x, r.created);
                       case 2:
                         return read(c, x, r.model);
                       case 3:
                         return read(c, x, r.usage);
                       default:
                         return read(c, x, r.object);
                     }
                   });
}

bool read(Ctx& c, od::value v, ChatCompletionStreamResponse& r) {
  return record<4>(c, v, "ChatCompletionStreamResponse", {"choices", "created", "model", "object"},
                   {true, true, true, true}, [&](std::size_t i, od::value x) {
                     switch (i) {
                       case 0:
                         return read_list(c, x, r.choices);
                       case 1:
                         return read(c, x, r.created);
                       case 2:
                         return read(c, x, r.model);
                       default:
                         return read(c, x, r.object);
                     }
                   });
}

bool read(Ctx& c, od::value v, AccessToken& t) {
  return record<2>(c, v, "AccessToken", {"access_token", "expires_at"}, {true, true},
                   [&](std::size_t i, od::value x) {
                     return i == 0 ? read(c, x, t.access_token) : read(c, x, t.expires_at);
                   });
}

bool read(Ctx& c, od::value v, ErrorResponse& r) {
  return record<2>(c, v, "ErrorResponse", {"code", "message"}, {true, true},
                   [&](std::size_t i, od::value x) {
                     return i == 0 ? read(c, x, r.code) : read(c, x, r.message);
                   });
}

std::string stage_error(simdjson::error_code e) {
  switch (e) {
    case simdjson::EMPTY:
      return "EOF while parsing a value";
    case simdjson::UTF8_ERROR:
      return "invalid UTF-8";
    case simdjson::UNCLOSED_STRING:
      return "EOF while parsing a string";
    default:
      return simdjson::error_message(e);
  }
}

/// Reads `text` as a T. With `capacity` (the bytes readable from text.data(), padding
/// included) the text is read in place, else from a padded copy. Large texts are read with a
/// parser of their own, so that its buffers go when the reading is done.
template <class T>
boost::system::result<T, JsonError> parse(std::string_view text, std::string_view name,
                                          std::size_t capacity = 0) {
  constexpr std::size_t large = 1 << 20;
  thread_local od::parser shared_parser;
  thread_local std::string buffer;
  std::optional<od::parser> own_parser;
  od::parser& parser = text.size() > large ? own_parser.emplace() : shared_parser;
  simdjson::padded_string_view padded;
  if (capacity >= text.size() + simdjson::SIMDJSON_PADDING) {
    padded = simdjson::padded_string_view(text.data(), text.size(), capacity);
  } else {
    buffer.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    buffer.assign(text);
    padded = simdjson::padded_string_view(buffer.data(), buffer.size(), buffer.capacity());
  }
  struct Release {
    std::string& buffer;
    ~Release() {
      if (buffer.capacity() > large) std::string().swap(buffer);
    }
  } release{buffer};
  Ctx c;
  c.text = std::string_view(padded.data(), padded.size());
  od::document doc;
  if (auto e = parser.iterate(padded).get(doc)) {
    std::size_t at = text.size();
    if (e == simdjson::UTF8_ERROR) at = text::first_invalid_utf8(text).value_or(at);
    c.fail_at(stage_error(e), at);
    return JsonError{std::move(c.error)};
  }
  c.doc = &doc;
  T out{};
  od::json_type t;
  if (auto e = doc.type().get(t)) {
    c.fail(e);
    return JsonError{std::move(c.error)};
  }
  if (t != od::json_type::object && t != od::json_type::array) {
    // The type is told by the first character alone: "no such path" starts like null.
    const std::size_t at = c.here();
    bool valid = false;
    if (t == od::json_type::null) {
      bool null = false;
      valid = !doc.is_null().get(null) && null;
    } else if (t == od::json_type::boolean) {
      bool b = false;
      valid = !doc.get_bool().get(b);
    } else if (t == od::json_type::number) {
      od::number n;
      valid = !doc.get_number().get(n);
    } else {
      std::string_view s;
      valid = !doc.get_string().get(s);
    }
    if (!valid) {
      c.fail_at("expected value", at);
      return JsonError{std::move(c.error)};
    }
    c.fail_at("invalid type: " +
                  std::string(t == od::json_type::string    ? "string"
                              : t == od::json_type::number  ? "number"
                              : t == od::json_type::boolean ? "boolean"
                                                            : "null") +
                  ", expected struct " + std::string(name),
              at);
    return JsonError{std::move(c.error)};
  }
  od::value root;
  if (auto e = doc.get_value().get(root)) {
    c.fail(e);
    return JsonError{std::move(c.error)};
  }
  if (!read(c, root, out)) return JsonError{std::move(c.error)};
  const char* rest = nullptr;
  if (!doc.current_location().get(rest)) {
    c.fail("trailing characters");
    return JsonError{std::move(c.error)};
  }
  return out;
}

}  // namespace

template <>
boost::system::result<ChatMessage, JsonError> from_json<ChatMessage>(std::string_view text) {
  return parse<ChatMessage>(text, "ChatMessage");
}
template <>
boost::system::result<ChatCompletionResponse, JsonError> from_json<ChatCompletionResponse>(
    std::string_view text) {
  return parse<ChatCompletionResponse>(text, "ChatCompletionResponse");
}
boost::system::result<ChatCompletionResponse, JsonError> response_from_json_in_place(
    std::string_view text, std::size_t capacity) {
  return parse<ChatCompletionResponse>(text, "ChatCompletionResponse", capacity);
}
boost::system::result<ChatCompletionStreamResponse, JsonError> read_chunk_general(
    std::string_view text) {
  return parse<ChatCompletionStreamResponse>(text, "ChatCompletionStreamResponse");
}
template <>
boost::system::result<ChatCompletionStreamResponse, JsonError>
from_json<ChatCompletionStreamResponse>(std::string_view text) {
  ChatCompletionStreamResponse chunk;
  if (read_chunk_fast(text, chunk)) return chunk;
  return read_chunk_general(text);
}
template <>
boost::system::result<AccessToken, JsonError> from_json<AccessToken>(std::string_view text) {
  return parse<AccessToken>(text, "AccessToken");
}
template <>
boost::system::result<ErrorResponse, JsonError> from_json<ErrorResponse>(std::string_view text) {
  return parse<ErrorResponse>(text, "ErrorResponse");
}

}  // namespace gigachat
