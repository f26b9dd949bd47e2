// The whole-answer and error-body readers. How it works: one pass of text/'s pull reader over the
// body through its strict record reader, with no tree; the texts of the text blocks are appended
// as they are met, and nothing else is kept.

#include "anthropic/reply.hpp"

#include "json.hpp"
#include "net/error.hpp"
#include "text/shown.hpp"

namespace anthropic {

using text::json::Cursor;

namespace {

constexpr text::json::Record<3> answer_shape{{"content", "stop_reason", "error"},
                                             {false, false, false}};
constexpr text::json::Record<2> block_shape{{"type", "text"}, {true, false}};

std::string block_name(std::size_t index) { return "content[" + std::to_string(index) + "]"; }

void keep_secrets(std::span<const std::string> secrets) {
  for (const std::string& secret : secrets) text::keep_secret(secret);
}

}  // namespace

Result<Message> read_message(std::string& body, std::span<const std::string> secrets) {
  keep_secrets(secrets);
  const auto not_message = [](std::string why) {
    return Error{Error::Kind::answer, "the answer is not a message: " + why};
  };
  Cursor doc(body.data(), body.size());
  text::json::RecordReader records;
  Message out;
  bool has_content = false;
  bool has_error = false;
  json::ErrorObject error;
  std::string why;  // the first fault's words, from the reader that found it

  const auto read_block = [&](std::size_t index, Cursor& v) {
    std::string_view type;
    std::optional<std::string_view> text;
    bool text_is_string = true;
    const auto fault = records.read(v, block_shape, [&](std::size_t i, Cursor& m) {
      std::string_view s;
      if (i == 0) {
        if (m.string(type)) return true;
        if (!m.failed()) why = block_name(index) + ".type is not a string";
        return false;
      }
      // Only a text block's "text" must be a string; the type may come after it. A value of
      // another type is left to the record reader, which checks it as it passes over it.
      if (m.string(s))
        text = s;
      else
        text_is_string = false;
      return !m.failed();
    });
    if (fault) {
      if (why.empty()) why = json::fault_text(fault, block_name(index));
      return false;
    }
    if (type != "text") return true;
    if (!text_is_string) {
      why = block_name(index) + ".text is not a string";
      return false;
    }
    if (!text) {
      why = "the member \"text\" is missing in " + block_name(index);
      return false;
    }
    out.text.append(*text);
    return true;
  };

  const auto read_answer = [&](std::size_t i, Cursor& v) {
    if (i == 1) {
      std::optional<std::string_view> reason;
      if (!json::nullable_string(v, reason)) {
        if (!v.failed()) why = "stop_reason is not a string or null";
        return false;
      }
      if (reason) out.stop_reason.emplace(*reason);
      return true;
    }
    if (i == 2) {
      if (v.null()) return true;
      has_error = true;
      return json::read_error_object(records, v, error, why);
    }
    const auto text_fault = [&] {
      if (why.empty()) why = json::json_fault_text(v.error(), "content");
      return false;
    };
    if (!v.array()) {
      if (v.failed()) return text_fault();
      why = "content is not an array";
      return false;
    }
    has_content = true;
    for (std::size_t index = 0; v.element(); ++index)
      if (!read_block(index, v)) return v.failed() ? text_fault() : false;
    if (v.failed()) return text_fault();
    return true;
  };

  const auto fault = records.read(doc, answer_shape, read_answer);
  if (fault) return not_message(why.empty() ? json::document_fault_text(doc, fault) : why);
  if (!doc.at_end()) return not_message("text after the JSON value");
  if (!has_content) {
    if (has_error) return Error{Error::Kind::server, json::report_text(error)};
    return not_message("the member \"content\" is missing");
  }
  return out;
}

std::optional<std::string> error_message(std::string_view body) {
  static constexpr text::json::Record<1> shape{{"error"}, {true}};
  // Read from a copy, so that the body can still be shown as it came when it is not JSON.
  std::string copy(body);
  Cursor doc(copy.data(), copy.size());
  text::json::RecordReader records;
  json::ErrorObject error;
  std::string why;
  const auto fault = records.read(doc, shape, [&](std::size_t, Cursor& v) {
    return json::read_error_object(records, v, error, why);
  });
  if (fault || !doc.at_end() || !error.message || error.message->empty()) return std::nullopt;
  return std::string(*error.message);
}

Error status_error(unsigned status, std::string_view reason, std::string_view body,
                   std::span<const std::string> secrets) {
  keep_secrets(secrets);
  std::string message = net::status_line(status, reason);
  const auto from_json = error_message(body);
  const std::string shown = text::shown(from_json ? std::string_view(*from_json) : body);
  if (!shown.empty()) {
    message += ": ";
    message += shown;
  }
  return Error{Error::Kind::status, std::move(message)};
}

}  // namespace anthropic
