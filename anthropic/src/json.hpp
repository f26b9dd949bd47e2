#pragma once
// What the readers share: the bound on nesting, the error object of the service, reading a
// member that is a string or null, and the wording of the toolkit's faults.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/json_record.hpp"

namespace anthropic::json {

namespace od = simdjson::ondemand;

/// The deepest nesting of objects and arrays read; a value nested deeper is refused whole.
inline constexpr std::size_t max_depth = 1024;

/// Whether `json` nests objects and arrays at most max_depth deep (strings passed over, escapes
/// included). Counted without recursion, before the value is parsed.
bool within_depth(std::string_view json);

/// "nested deeper than 1024 levels".
std::string too_deep_text();

/// The service's error object: {"type": "...", "message": "..."}, each a string or absent.
struct ErrorObject {
  std::optional<std::string_view> type;
  std::optional<std::string_view> message;
};

/// Reads an error object; false (with `why` in words) when it is not one: not an object, a member
/// given twice, "type" or "message" not a string, other members not valid JSON.
bool read_error_object(text::json::RecordReader& records, od::value& value, ErrorObject& out,
                       std::string& why);

/// The words of the server's error report, shown safely: "<type>: <message>", or the one of
/// them it gave, or that it gave neither.
std::string report_text(const ErrorObject& report, std::span<const std::string> secrets);

/// Reads a string or null into `out` (nullopt for null); false for any other type.
bool nullable_string(od::value& value, std::optional<std::string_view>& out);

/// A fault of the toolkit in words, `where` naming the record ("content[1]").
std::string fault_text(const text::json::Fault& fault, std::string_view where);

/// A fault of the record at the root of `doc` in words: a root that is not an object says
/// whether it is JSON at all.
std::string document_fault_text(od::document& doc, const text::json::Fault& fault);

/// Whether the document has been read to its end (nothing but white space after the value).
bool at_end(od::document& doc);

}  // namespace anthropic::json
