// The readers' shared pieces.

#include "json.hpp"

namespace openai::json {

// For a value of any other type it returns false and leaves `out` as it was.
bool nullable_string(Cursor& c, std::optional<std::string_view>& out) {
  if (c.null()) {
    out.reset();
    return true;
  }
  std::string_view s;
  if (!c.string(s)) return false;
  out = s;
  return true;
}

std::optional<std::string_view> error_value_message(Cursor& c) {
  text::json::Type type;
  // A fault in the text ends the read here and stays in the cursor for the caller to report.
  if (!c.peek(type)) return std::nullopt;
  std::string_view s;
  if (type == text::json::Type::string) {
    if (!c.string(s)) return std::nullopt;
    return s;
  }
  // Numbers, booleans, arrays and null give no message and are left unconsumed.
  if (type != text::json::Type::object) return std::nullopt;
  static constexpr text::json::Record<1> shape{{"message"}, {false}};
  std::optional<std::string_view> message;
  text::json::RecordReader reader;
  const auto fault = reader.read(c, shape, [&](std::size_t, Cursor& v) {
    if (v.string(s)) message = s;
    return true;  // a message of another type is no message, not a fault
  });
  // A fault of the object itself, such as "message" given twice, also yields no message.
  if (fault) return std::nullopt;
  return message;
}

std::string json_fault_text(text::json::Error error) {
  return "not valid JSON (" + std::string(text::json::describe(error)) + ")";
}

std::string fault_text(const text::json::Fault& fault, std::string_view where) {
  using K = text::json::Fault::Kind;
  // An empty `where` adds no place, so a duplicated top-level "choices" reads `the member
  // "choices" is given twice`, while "choices[0].delta" appends ` in choices[0].delta`.
  const std::string at = where.empty() ? std::string() : " in " + std::string(where);
  switch (fault.kind) {
    case K::none:
      return {};
    case K::json:
      return std::string("not valid JSON") + at + " (" +
             std::string(text::json::describe(fault.error)) + ")";
    case K::not_record:
      // Here `where` is the subject rather than a suffix, and "the value" stands for the top
      // level.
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
  // This is reached only for a kind outside the listed enumerators.
  return "unreadable";
}

}  // namespace openai::json
