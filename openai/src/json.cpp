// The readers' shared pieces.

#include "json.hpp"

namespace openai::json {

bool nullable_string(od::value& value, std::optional<std::string_view>& out) {
  bool is_null = false;
  if (!value.is_null().get(is_null) && is_null) {
    out.reset();
    return true;
  }
  std::string_view s;
  if (value.get_string().get(s)) return false;
  out = s;
  return true;
}

std::optional<std::string_view> error_value_message(od::value& value) {
  od::json_type type;
  if (value.type().get(type)) return std::nullopt;
  std::string_view s;
  if (type == od::json_type::string) {
    if (value.get_string().get(s)) return std::nullopt;
    return s;
  }
  if (type != od::json_type::object) return std::nullopt;
  static constexpr text::json::Record<1> shape{{"message"}, {false}};
  std::optional<std::string_view> message;
  text::json::RecordReader reader;
  const auto fault = reader.read(value, shape, [&](std::size_t, od::value& v) {
    std::string_view text;
    if (!v.get_string().get(text)) message = text;
    return true;  // a message of another type is no message, not a fault
  });
  if (fault) return std::nullopt;
  return message;
}

std::string fault_text(const text::json::Fault& fault, std::string_view where) {
  using K = text::json::Fault::Kind;
  const std::string at = where.empty() ? std::string() : " in " + std::string(where);
  switch (fault.kind) {
    case K::none:
      return {};
    case K::json:
      return std::string("not valid JSON") + at + " (" + simdjson::error_message(fault.error) + ")";
    case K::not_record:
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
  return "unreadable";
}

std::string document_fault_text(od::document& doc, const text::json::Fault& fault) {
  if (fault.kind == text::json::Fault::Kind::not_record) {
    doc.rewind();
    od::json_type type;
    if (auto err = doc.type().get(type))
      return std::string("not valid JSON (") + simdjson::error_message(err) + ")";
  }
  return fault_text(fault, "");
}

bool at_end(od::document& doc) {
  const char* after = nullptr;
  return doc.current_location().get(after) == simdjson::OUT_OF_BOUNDS;
}

}  // namespace openai::json
