// The readers' shared pieces. The nesting is counted by one pass over the bytes that knows only
// strings and brackets: the parser that follows checks everything else.

#include "json.hpp"

#include <cstring>

#include "shown.hpp"

namespace anthropic::json {

bool within_depth(std::string_view json) {
  // Each level takes a byte: a short value needs no count (most events are a few hundred bytes).
  if (json.size() <= max_depth) return true;
  std::size_t depth = 0;
  const char* p = json.data();
  const char* const end = p + json.size();
  while (p < end) {
    const char c = *p++;
    if (c == '"') {
      // To the closing quote: one that follows an even run of backslashes.
      for (;;) {
        const auto* q =
            static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)));
        if (q == nullptr) return true;  // an unterminated string: the parser refuses it
        std::size_t slashes = 0;
        while (q - slashes > p && q[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\') ++slashes;
        p = q + 1;
        if (slashes % 2 == 0) break;
      }
    } else if (c == '{' || c == '[') {
      if (++depth > max_depth) return false;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::string too_deep_text() {
  return "nested deeper than " + std::to_string(max_depth) + " levels";
}

bool read_error_object(text::json::RecordReader& records, od::value& value, ErrorObject& out,
                       std::string& why) {
  static constexpr text::json::Record<2> shape{{"type", "message"}, {false, false}, false, true};
  const auto fault = records.read(value, shape, [&](std::size_t i, od::value& v) {
    std::string_view s;
    if (v.get_string().get(s)) {
      why = i == 0 ? "error.type is not a string" : "error.message is not a string";
      return false;
    }
    (i == 0 ? out.type : out.message) = s;
    return true;
  });
  if (fault && why.empty()) why = fault_text(fault, "error");
  return !fault;
}

std::string report_text(const ErrorObject& report, std::span<const std::string> secrets) {
  const std::string type = report.type ? shown_text(*report.type, secrets) : std::string();
  const std::string message = report.message ? shown_text(*report.message, secrets) : std::string();
  if (!type.empty() && !message.empty()) return type + ": " + message;
  if (!message.empty()) return message;
  if (!type.empty()) return type;
  return "the server reported an error without a message";
}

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

}  // namespace anthropic::json
