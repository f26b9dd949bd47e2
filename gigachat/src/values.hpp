#pragma once
// The values inside the service's records, read with text/'s pull reader: each reader checks the
// value's type and range and, on a failure, records its words and position in the Ctx.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "gigachat/api.hpp"
#include "text/json_cursor.hpp"

namespace gigachat::values {

using text::json::Cursor;

/// The text being read and the first failure met in it, worded with its line and column.
struct Ctx {
  std::string_view text;  // as it came; offsets refer to it
  Cursor* cursor = nullptr;
  std::string error;
  /// The buffer that holds `text`, when a long text member may take it over rather than be
  /// copied out of it (a streamed chunk near the bound: held once, not twice).
  std::string* owner = nullptr;
  /// The text member that took the owner's buffer: the member is the buffer until the reading
  /// is done, then trimmed to [at, at + size) (its string unescaped in place there).
  struct Taken {
    const char* buffer = nullptr;
    std::size_t at = 0, size = 0;
    // The string's bytes as they came, [from, to), were rewritten: they held `chars` characters
    // and no line feed (a raw one is not allowed in a string), which line and column count.
    std::size_t from = 0, to = 0, chars = 0;
  };
  std::optional<Taken> taken;

  // The cursor's position as an offset into the text (where the next token begins).
  std::size_t here() { return cursor ? cursor->offset() : text.size(); }

  // Records `problem` at the cursor's position; always returns false.
  bool fail(std::string problem) { return fail_at(std::move(problem), here()); }

  // Records the cursor's failure, where it was found.
  bool fail(text::json::Error e) {
    using text::json::Error;
    switch (e) {
      case Error::empty:
      case Error::eof:
        return fail("EOF while parsing a value");
      case Error::value:
        // Where a value must begin: at the root, the text is not JSON at all.
        return fail(cursor && cursor->depth() > 0 ? "expected value" : "invalid JSON structure");
      case Error::syntax:
        return fail("invalid JSON structure");
      case Error::literal:
        return fail("expected value");
      case Error::string:
        return fail("Problem while parsing a string");
      default:
        return fail(std::string(text::json::describe(e)));
    }
  }
  // Records the cursor's failure when there is one (else `problem`).
  bool fail_or(std::string problem) {
    return cursor && cursor->failed() ? fail(cursor->error()) : fail(std::move(problem));
  }

  bool fail_at(std::string problem, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
      if (taken && i == taken->from && offset >= taken->to) {
        column += taken->chars;
        i = taken->to - 1;
        continue;
      }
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

/// "invalid type: <what the next value is>, expected <expected>" at `at` (the cursor's failure
/// when the text fails there); always false.
bool invalid_type(Ctx& c, std::string_view expected, std::size_t at);

// Each reads the cursor's next value.
bool read(Ctx& c, std::string& out);
/// A text member: as read() does, or, when the Ctx has an owner and the string is long, by taking
/// over the owner's buffer (Ctx::taken; finish with trim_taken()).
bool read_text(Ctx& c, std::string& out);
/// After a reading that succeeded: trims the member that took the buffer, among `texts`.
template <class Texts>
void trim_taken(const Ctx& c, Texts&& texts) {
  if (!c.taken) return;
  for (std::string* s : texts) {
    if (s->data() != c.taken->buffer) continue;
    if (c.taken->at > 0) std::memmove(s->data(), s->data() + c.taken->at, c.taken->size);
    s->resize(c.taken->size);
    return;
  }
}
bool read(Ctx& c, std::optional<std::string>& out);
bool read(Ctx& c, std::uint32_t& out);
bool read(Ctx& c, std::int32_t& out);
bool read(Ctx& c, std::int64_t& out);
bool read(Ctx& c, std::uint64_t& out);
/// A role: its name as a string, or an object whose only member is the name with null.
bool read(Ctx& c, Role& out);
bool read(Ctx& c, std::optional<Role>& out);

}  // namespace gigachat::values
