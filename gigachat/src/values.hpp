#pragma once
// The values inside the service's records, read with simdjson On Demand: each reader checks the
// value's type and range and, on a failure, records its words and position in the Ctx.

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gigachat/api.hpp"

namespace gigachat::values {

namespace od = simdjson::ondemand;

/// The text being read and the first failure met in it, worded with its line and column.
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

/// "invalid type: <what v is>, expected <expected>" at `at`; always false.
bool invalid_type(Ctx& c, od::value& v, std::string_view expected, std::size_t at);

bool read(Ctx& c, od::value v, std::string& out);
bool read(Ctx& c, od::value v, std::optional<std::string>& out);
bool read(Ctx& c, od::value v, std::uint32_t& out);
bool read(Ctx& c, od::value v, std::int32_t& out);
bool read(Ctx& c, od::value v, std::int64_t& out);
bool read(Ctx& c, od::value v, std::uint64_t& out);
/// A role: its name as a string, or an object whose only member is the name with null.
bool read(Ctx& c, od::value v, Role& out);
bool read(Ctx& c, od::value v, std::optional<Role>& out);

}  // namespace gigachat::values
