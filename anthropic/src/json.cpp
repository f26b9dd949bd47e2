// The readers' shared pieces.

#include "json.hpp"

#include "text/shown.hpp"

namespace anthropic::json {

// Succeeds only for an object whose "type" and "message", when present, are strings; `out` keeps
// views into the cursor's text, so they live only as long as that text.
bool read_error_object(text::json::RecordReader& records, Cursor& value, ErrorObject& out,
                       std::string& why) {
  // Both members are optional: an error object with neither member still reads, leaving both of
  // `out`'s fields empty.
  static constexpr text::json::Record<2> shape{{"type", "message"}, {false, false}};
  const auto fault = records.read(value, shape, [&](std::size_t i, Cursor& v) {
    std::string_view s;
    if (!v.string(s)) {
      // A failed cursor means the text itself is broken: `why` stays empty so that fault_text
      // below words the toolkit's fault instead.
      if (!v.failed())
        why = i == 0 ? "error.type is not a string" : "error.message is not a string";
      return false;
    }
    (i == 0 ? out.type : out.message) = s;
    return true;
  });
  // Only the first fault is worded: a more precise reason set inside the callback is kept.
  if (fault && why.empty()) why = fault_text(fault, "error");
  return !fault;
}

std::string report_text(const ErrorObject& report) {
  // Each part is shown as text::shown() shows the server's words, so a part that shows as empty
  // counts as not given.
  const std::string type = report.type ? text::shown(*report.type) : std::string();
  const std::string message = report.message ? text::shown(*report.message) : std::string();
  if (!type.empty() && !message.empty()) return type + ": " + message;
  if (!message.empty()) return message;
  if (!type.empty()) return type;
  return "the server reported an error without a message";
}

bool nullable_string(Cursor& value, std::optional<std::string_view>& out) {
  // Null is tried first; a string then fills `out`, and any other type leaves `out` as it was and
  // returns false.
  if (value.null()) {
    out.reset();
    return true;
  }
  std::string_view s;
  if (!value.string(s)) return false;
  out = s;
  return true;
}

std::string json_fault_text(text::json::Error error, std::string_view where) {
  const std::string at = where.empty() ? std::string() : " in " + std::string(where);
  // The bound is ours, not a fault of the text: said as it is.
  if (error == text::json::Error::depth) return std::string(text::json::describe(error)) + at;
  return "not valid JSON" + at + " (" + std::string(text::json::describe(error)) + ")";
}

std::string fault_text(const text::json::Fault& fault, std::string_view where) {
  using K = text::json::Fault::Kind;
  const std::string at = where.empty() ? std::string() : " in " + std::string(where);
  switch (fault.kind) {
    case K::none:
      return {};
    case K::json:
      return json_fault_text(fault.error, where);
    case K::not_record:
      // With no `where`, this reads "the value is not an object".
      return (where.empty() ? std::string("the value") : std::string(where)) + " is not an object";
    case K::duplicate:
      return "the member \"" + std::string(fault.name) + "\" is given twice" + at;
    case K::missing:
      return "the member \"" + std::string(fault.name) + "\" is missing" + at;
    case K::length:
      return "an array of the wrong length" + at;
    case K::member:
      return "a member of the wrong type" + at;
  }
  // Reached only for a kind outside the enumerators above.
  return "unreadable";
}

std::string document_fault_text(Cursor& doc, const text::json::Fault& fault) {
  // A root that is not an object is passed over once more: when that fails the body is not JSON at
  // all, so "[1," says "not valid JSON (…)" while "[1]" says "the value is not an object".
  if (fault.kind == text::json::Fault::Kind::not_record && !doc.skip())
    return json_fault_text(doc.error());
  return fault_text(fault, "");
}

}  // namespace anthropic::json
