// The whole-answer and error-body readers. How it works: one pass of simdjson On Demand over the
// body through the strict record reader of text/, after the nesting has been counted; the texts
// of the text blocks are appended as they are met, and nothing else is kept.

#include "anthropic/reply.hpp"

#include <simdjson.h>

#include "json.hpp"
#include "shown.hpp"

namespace anthropic {

namespace od = simdjson::ondemand;

namespace {

constexpr text::json::Record<3> answer_shape{
    {"content", "stop_reason", "error"}, {false, false, false}, false, true};
constexpr text::json::Record<2> block_shape{{"type", "text"}, {true, false}, false, true};

std::string block_name(std::size_t index) { return "content[" + std::to_string(index) + "]"; }

}  // namespace

Result<Message> read_message(std::string& body, std::span<const std::string> secrets) {
  const std::size_t size = body.size();
  if (body.capacity() < size + body_padding) body.reserve(size + body_padding);
  return read_message(std::string_view(body.data(), size), body.capacity(), secrets);
}

Result<Message> read_message(std::string_view body, std::size_t capacity,
                             std::span<const std::string> secrets) {
  static_assert(body_padding >= simdjson::SIMDJSON_PADDING);
  const auto not_message = [](std::string why) {
    return Error{Error::Kind::answer, "the answer is not a message: " + why};
  };
  if (!json::within_depth(body)) return not_message(json::too_deep_text());
  od::parser parser;
  od::document doc;
  if (auto err = parser.iterate(body.data(), body.size(), capacity).get(doc))
    return not_message(std::string("not valid JSON (") + simdjson::error_message(err) + ")");

  // One reader per level: a reader keeps the unknown names of the record it is reading.
  text::json::RecordReader records, inner;
  Message out;
  bool has_content = false;
  bool has_error = false;
  json::ErrorObject error;
  std::string why;  // the first fault's words, from the reader that found it

  const auto read_block = [&](std::size_t index, od::value& v) {
    std::string_view type;
    std::optional<std::string_view> text;
    bool text_is_string = true;
    const auto fault = inner.read(v, block_shape, [&](std::size_t i, od::value& m) {
      std::string_view s;
      if (i == 0) {
        if (!m.get_string().get(type)) return true;
        why = block_name(index) + ".type is not a string";
        return false;
      }
      // Only a text block's "text" must be a string; the type may come after it.
      if (!m.get_string().get(s)) {
        text = s;
      } else if (auto err = text::json::validate(m)) {
        why = json::fault_text(text::json::Fault(text::json::Fault::Kind::json, err),
                               block_name(index));
        return false;
      } else {
        text_is_string = false;
      }
      return true;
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

  const auto read_answer = [&](std::size_t i, od::value& v) {
    if (i == 1) {
      std::optional<std::string_view> reason;
      if (!json::nullable_string(v, reason)) {
        why = "stop_reason is not a string or null";
        return false;
      }
      if (reason) out.stop_reason.emplace(*reason);
      return true;
    }
    if (i == 2) {
      bool is_null = false;
      if (!v.is_null().get(is_null) && is_null) return true;
      has_error = true;
      return json::read_error_object(inner, v, error, why);
    }
    od::array blocks;
    if (v.get_array().get(blocks)) {
      why = "content is not an array";
      return false;
    }
    has_content = true;
    std::size_t index = 0;
    for (auto element : blocks) {
      od::value block;
      if (auto err = element.get(block)) {
        why = json::fault_text(text::json::Fault(text::json::Fault::Kind::json, err), "content");
        return false;
      }
      if (!read_block(index++, block)) return false;
    }
    return true;
  };

  const auto fault = records.read(doc, answer_shape, read_answer);
  if (fault) return not_message(why.empty() ? json::document_fault_text(doc, fault) : why);
  if (!json::at_end(doc)) return not_message("text after the JSON value");
  if (!has_content) {
    if (has_error) return Error{Error::Kind::server, json::report_text(error, secrets)};
    return not_message("the member \"content\" is missing");
  }
  return out;
}

std::optional<std::string> error_message(std::string_view body) {
  static constexpr text::json::Record<1> shape{{"error"}, {true}, false, true};
  if (!json::within_depth(body)) return std::nullopt;
  const simdjson::padded_string padded(body);
  od::parser parser;
  od::document doc;
  if (parser.iterate(padded).get(doc)) return std::nullopt;
  text::json::RecordReader records, inner;
  json::ErrorObject error;
  std::string why;
  const auto fault = records.read(doc, shape, [&](std::size_t, od::value& v) {
    return json::read_error_object(inner, v, error, why);
  });
  if (fault || !json::at_end(doc) || !error.message || error.message->empty()) return std::nullopt;
  return std::string(*error.message);
}

Error status_error(unsigned status, std::string_view reason, std::string_view body,
                   std::span<const std::string> secrets) {
  std::string message = status_line(status, reason, secrets);
  const auto from_json = error_message(body);
  const std::string shown = shown_text(from_json ? std::string_view(*from_json) : body, secrets);
  if (!shown.empty()) {
    message += ": ";
    message += shown;
  }
  return Error{Error::Kind::status, std::move(message)};
}

}  // namespace anthropic
