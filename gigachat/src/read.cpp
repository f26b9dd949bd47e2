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
#include "values.hpp"

namespace gigachat {
namespace {

namespace od = simdjson::ondemand;
using values::Ctx;
using values::invalid_type;
using values::read;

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

bool read(Ctx& c, od::value v, ChatChoice& ch);
bool read(Ctx& c, od::value v, ChatStreamChoice& ch);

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
