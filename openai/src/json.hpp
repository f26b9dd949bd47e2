#pragma once
// What the readers share: reading a member that is a string or null, the message of an error
// value, and the wording of the toolkit's faults.

#include <optional>
#include <string>
#include <string_view>

#include "text/json_record.hpp"

namespace openai::json {

using text::json::Cursor;

/// Reads a string or null into `out` (nullopt for null); false for any other type.
bool nullable_string(Cursor& c, std::optional<std::string_view>& out);

/// The message of an error value: the value itself when it is a string, its member "message"
/// when it is an object holding a string there; nullopt otherwise. A value of another shape is
/// left unread (the record reader skips it); a fault of the text stays in the cursor.
std::optional<std::string_view> error_value_message(Cursor& c);

/// A fault of the toolkit in words, `where` naming the record ("choices[0].delta").
std::string fault_text(const text::json::Fault& fault, std::string_view where);

/// A fault of the text in words: "not valid JSON (<why>)".
std::string json_fault_text(text::json::Error error);

}  // namespace openai::json
