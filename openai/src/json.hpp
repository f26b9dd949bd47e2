#pragma once
// What the readers share: reading a member that is a string or null, the message of an error
// value, and the wording of the toolkit's faults.

#include <optional>
#include <string>
#include <string_view>

#include "text/json_record.hpp"

namespace openai::json {

namespace od = simdjson::ondemand;

/// Reads a string or null into `out` (nullopt for null); false for any other type.
bool nullable_string(od::value& value, std::optional<std::string_view>& out);

/// The message of an error value: the value itself when it is a string, its member "message"
/// when it is an object holding a string there; nullopt otherwise (and for anything unreadable).
std::optional<std::string_view> error_value_message(od::value& value);

/// A fault of the toolkit in words, `where` naming the record ("choices[0].delta").
std::string fault_text(const text::json::Fault& fault, std::string_view where);

/// A fault of the record at the root of `doc` in words: a root that is not an object says
/// whether it is JSON at all.
std::string document_fault_text(od::document& doc, const text::json::Fault& fault);

/// Whether the document has been read to its end (nothing but white space after the value).
bool at_end(od::document& doc);

}  // namespace openai::json
