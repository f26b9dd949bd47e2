// JSON reading of the service's records with text/'s pull reader: one pass over the text, no tree.
//
// Each record is described by its member names; `record()` walks an object (or the array form)
// once with text/'s record reader, dispatching each known member to a reader by index, skipping
// unknown members (every byte of them checked), rejecting a member seen twice and, at the end, one
// that is missing. Errors carry the cursor's position turned into a line and a column. A text
// given as a view is copied into a reused per-thread buffer first (the reader may rewrite what it
// reads); a whole answer is read where it lies. A stream chunk is first offered to the fast reader
// of chunk.cpp; only what it declines comes here.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "chunk.hpp"
#include "gigachat/api.hpp"
#include "text/json_record.hpp"
#include "values.hpp"

namespace gigachat {
namespace {

using text::json::Cursor;
using values::Ctx;
using values::invalid_type;
using values::read;

// A record with N members: `names[i]` its JSON names, `required[i]` whether it must be present,
// `member(i)` reads member i. The object or the array form, walked by text/'s record reader; its
// faults are worded here, where the cursor still stands.
template <std::size_t N, class Member>
bool record(Ctx& c, std::string_view name, const std::array<std::string_view, N>& names,
            const std::array<bool, N>& required, Member&& member) {
  const std::size_t at = c.here();
  const text::json::Record<N> shape{names, required, true};
  text::json::RecordReader reader;
  const text::json::Fault f =
      reader.read(*c.cursor, shape, [&](std::size_t i, Cursor&) { return member(i); });
  using Kind = text::json::Fault::Kind;
  switch (f.kind) {
    case Kind::none:
      return true;
    case Kind::json:
      return c.fail(f.error);
    case Kind::not_record:
      return invalid_type(c, "struct " + std::string(name), at);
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

bool read(Ctx& c, ChatChoice& ch);
bool read(Ctx& c, ChatStreamChoice& ch);

template <class T>
bool read_list(Ctx& c, std::vector<T>& out) {
  Cursor& cur = *c.cursor;
  const std::size_t at = c.here();
  if (!cur.array()) return invalid_type(c, "a sequence", at);
  out.clear();
  while (cur.element())
    if (!read(c, out.emplace_back())) return false;
  if (cur.failed()) return c.fail(cur.error());
  return true;
}

bool read(Ctx& c, ChatMessage& m) {
  return record<2>(c, "ChatMessage", {"role", "content"}, {false, true}, [&](std::size_t i) {
    return i == 0 ? read(c, m.role) : read_text(c, m.content);
  });
}

bool read(Ctx& c, Usage& u) {
  return record<3>(
      c, "Usage", {"prompt_tokens", "completion_tokens", "total_tokens"}, {true, true, true},
      [&](std::size_t i) {
        return read(c, i == 0 ? u.prompt_tokens : i == 1 ? u.completion_tokens : u.total_tokens);
      });
}

bool read(Ctx& c, ChatChoice& ch) {
  return record<3>(c, "ChatChoice", {"message", "index", "finish_reason"}, {true, true, true},
                   [&](std::size_t i) {
                     switch (i) {
                       case 0:
                         return read(c, ch.message);
                       case 1:
                         return read(c, ch.index);
                       default:
                         return read(c, ch.finish_reason);
                     }
                   });
}

bool read(Ctx& c, ChatStreamChoice& ch) {
  return record<3>(c, "ChatStreamChoice", {"delta", "index", "finish_reason"}, {true, true, false},
                   [&](std::size_t i) {
                     switch (i) {
                       case 0:
                         return read(c, ch.delta);
                       case 1:
                         return read(c, ch.index);
                       default:
                         return read(c, ch.finish_reason);
                     }
                   });
}

bool read(Ctx& c, ChatCompletionResponse& r) {
  return record<5>(c, "ChatCompletionResponse", {"choices", "created", "model", "usage", "object"},
                   {true, true, true, true, true}, [&](std::size_t i) {
                     switch (i) {
                       case 0:
                         return read_list(c, r.choices);
                       case 1:
                         return read(c, r.created);
                       case 2:
                         return read(c, r.model);
                       case 3:
                         return read(c, r.usage);
                       default:
                         return read(c, r.object);
                     }
                   });
}

bool read(Ctx& c, ChatCompletionStreamResponse& r) {
  return record<4>(c, "ChatCompletionStreamResponse", {"choices", "created", "model", "object"},
                   {true, true, true, true}, [&](std::size_t i) {
                     switch (i) {
                       case 0:
                         return read_list(c, r.choices);
                       case 1:
                         return read(c, r.created);
                       case 2:
                         return read(c, r.model);
                       default:
                         return read(c, r.object);
                     }
                   });
}

bool read(Ctx& c, AccessToken& t) {
  return record<2>(
      c, "AccessToken", {"access_token", "expires_at"}, {true, true},
      [&](std::size_t i) { return i == 0 ? read(c, t.access_token) : read(c, t.expires_at); });
}

bool read(Ctx& c, ErrorResponse& r) {
  return record<2>(c, "ErrorResponse", {"code", "message"}, {true, true},
                   [&](std::size_t i) { return i == 0 ? read(c, r.code) : read(c, r.message); });
}

/// Reads the JSON text at [data, data + size) as a T, where it lies; `text` is the same text as
/// it came, which a failure's line and column are counted in. `owner`, when given, holds the
/// text, and a long message text may take its buffer (values::read_text).
template <class T>
boost::system::result<T, JsonError> parse_at(char* data, std::size_t size, std::string_view text,
                                             std::string_view name, std::string* owner = nullptr) {
  Cursor cursor(data, size);
  Ctx c;
  c.text = text;
  c.cursor = &cursor;
  c.owner = owner;
  text::json::Type t;
  if (!cursor.peek(t)) {
    c.fail(cursor.error());
    return JsonError{std::move(c.error)};
  }
  T out{};
  if (t != text::json::Type::object && t != text::json::Type::array) {
    // The type is told by the first character alone: "no such path" starts like null.
    const std::size_t at = c.here();
    if (!cursor.skip())
      c.fail_at("expected value", at);
    else
      c.fail_at("invalid type: " +
                    std::string(t == text::json::Type::string    ? "string"
                                : t == text::json::Type::number  ? "number"
                                : t == text::json::Type::boolean ? "boolean"
                                                                 : "null") +
                    ", expected struct " + std::string(name),
                at);
    return JsonError{std::move(c.error)};
  }
  if (!read(c, out)) return JsonError{std::move(c.error)};
  if (!cursor.at_end()) {
    c.fail("trailing characters");
    return JsonError{std::move(c.error)};
  }
  if constexpr (std::is_same_v<T, ChatCompletionStreamResponse>) {
    if (c.taken) {
      std::vector<std::string*> texts;
      for (ChatStreamChoice& choice : out.choices) texts.push_back(&choice.delta.content);
      values::trim_taken(c, texts);
    }
  }
  return out;
}

/// Reads a copy of `text` as a T. Large texts are copied into a buffer of their own, so that it
/// goes when the reading is done.
template <class T>
boost::system::result<T, JsonError> parse(std::string_view text, std::string_view name) {
  constexpr std::size_t large = 1 << 20;
  thread_local std::string shared;
  std::string own;
  std::string& buffer = text.size() > large ? own : shared;
  buffer.assign(text);
  return parse_at<T>(buffer.data(), buffer.size(), text, name);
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
boost::system::result<ChatCompletionStreamResponse, JsonError> read_chunk_general(
    std::string_view text) {
  return parse<ChatCompletionStreamResponse>(text, "ChatCompletionStreamResponse");
}
boost::system::result<ChatCompletionStreamResponse, JsonError> read_chunk_in_place(
    std::string& text) {
  return parse_at<ChatCompletionStreamResponse>(text.data(), text.size(), text,
                                                "ChatCompletionStreamResponse", &text);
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

template <class T>
boost::system::result<T, JsonError> from_json_in_place(std::string& text) {
  constexpr std::string_view names[] = {"ChatCompletionResponse", "AccessToken", "ErrorResponse"};
  constexpr std::size_t n = std::is_same_v<T, ChatCompletionResponse> ? 0
                            : std::is_same_v<T, AccessToken>          ? 1
                                                                      : 2;
  return parse_at<T>(text.data(), text.size(), text, names[n]);
}
template boost::system::result<ChatCompletionResponse, JsonError> from_json_in_place(std::string&);
template boost::system::result<AccessToken, JsonError> from_json_in_place(std::string&);
template boost::system::result<ErrorResponse, JsonError> from_json_in_place(std::string&);

}  // namespace gigachat
