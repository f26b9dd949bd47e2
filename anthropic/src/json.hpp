#pragma once
// What the readers share: the error object of the service, reading a member that is a string or
// null, and the wording of the toolkit's faults.

#include <optional>
#include <string>
#include <string_view>

#include "text/json_record.hpp"

namespace anthropic::json {

using text::json::Cursor;

/// The service's error object: {"type": "...", "message": "..."}, each a string or absent.
struct ErrorObject {
  std::optional<std::string_view> type;
  std::optional<std::string_view> message;
};

/// Reads an error object; false (with `why` in words) when it is not one: not an object, a member
/// given twice, "type" or "message" not a string, other members not valid JSON.
bool read_error_object(text::json::RecordReader& records, Cursor& value, ErrorObject& out,
                       std::string& why);

/// The words of the server's error report, as text::shown() shows a server's words:
/// "<type>: <message>", or the one of them it gave, or that it gave neither.
std::string report_text(const ErrorObject& report);

/// Reads a string or null into `out` (nullopt for null); false for any other type.
bool nullable_string(Cursor& value, std::optional<std::string_view>& out);

/// A fault of the toolkit in words, `where` naming the record ("content[1]").
std::string fault_text(const text::json::Fault& fault, std::string_view where);

/// A fault of the text in words: "not valid JSON (<why>)", or the bound on nesting passed.
std::string json_fault_text(text::json::Error error, std::string_view where = {});

/// A fault of the record at the root of `doc` in words: a root that is not an object says
/// whether it is JSON at all.
std::string document_fault_text(Cursor& doc, const text::json::Fault& fault);

}  // namespace anthropic::json
