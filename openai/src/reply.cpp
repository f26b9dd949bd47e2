// The whole-answer and error-body readers. How it works: one pass of simdjson On Demand over the
// body through the strict record reader of text/, with no tree and no copy: the text read is a
// view into the parser's buffer, which the caller writes from. A body holding no choices but an
// "error" member is the server's error report, as some servers send it with a successful status.

#include "openai/reply.hpp"

#include <simdjson.h>

#include "json.hpp"
#include "openai/message.hpp"
#include "text/shown.hpp"

namespace openai {

namespace od = simdjson::ondemand;

struct ReplyReader::Impl {
  od::parser parser;
  text::json::RecordReader records;
};

ReplyReader::ReplyReader() : impl_(std::make_unique<Impl>()) {}
ReplyReader::ReplyReader(ReplyReader&&) noexcept = default;
ReplyReader& ReplyReader::operator=(ReplyReader&&) noexcept = default;
ReplyReader::~ReplyReader() = default;

namespace {

constexpr text::json::Record<2> answer_shape{{"choices", "error"}, {false, false}};
constexpr text::json::Record<1> choice_shape{{"message"}, {true}};
constexpr text::json::Record<2> message_shape{{"content", "refusal"}, {false, false}};

}  // namespace

boost::system::result<Reply, std::string> ReplyReader::read(std::string_view body,
                                                            std::size_t capacity) {
  static_assert(padding >= simdjson::SIMDJSON_PADDING);
  Impl& impl = *impl_;
  od::document doc;
  if (auto err = impl.parser.iterate(body.data(), body.size(), capacity).get(doc))
    return std::string("the answer is not a chat completion: not valid JSON (") +
           simdjson::error_message(err) + ")";

  bool has_choices = false;
  std::size_t choice_count = 0;
  std::optional<std::string_view> content, refusal, error;
  bool has_error = false;
  std::string why;  // the first fault's words, from the reader that found it

  // A record inside the answer: a fault of its own is worded here, a member's by the member.
  const auto nested = [&](od::value& v, const auto& shape, auto&& member, std::string_view at) {
    const auto f = impl.records.read(v, shape, member);
    if (f && why.empty()) why = json::fault_text(f, at);
    return !f;
  };
  const auto read_message = [&](std::size_t i, od::value& v) {
    if (json::nullable_string(v, i == 0 ? content : refusal)) return true;
    why = i == 0 ? "choices[0].message.content is not a string or null"
                 : "choices[0].message.refusal is not a string or null";
    return false;
  };
  const auto read_choice = [&](std::size_t, od::value& v) {
    return nested(v, message_shape, read_message, "choices[0].message");
  };
  const auto read_answer = [&](std::size_t i, od::value& v) {
    if (i == 1) {
      bool is_null = false;
      if (!v.is_null().get(is_null) && is_null) return true;
      has_error = true;
      error = json::error_value_message(v);
      return true;
    }
    od::array choices;
    if (v.get_array().get(choices)) {
      why = "choices is not an array";
      return false;
    }
    has_choices = true;
    for (auto element : choices) {
      od::value choice;
      if (auto err = element.get(choice)) {
        why = json::fault_text(text::json::Fault(text::json::Fault::Kind::json, err), "choices");
        return false;
      }
      if (choice_count++ > 0) continue;  // later choices are not read
      if (!nested(choice, choice_shape, read_choice, "choices[0]")) return false;
    }
    return true;
  };

  const auto fault = impl.records.read(doc, answer_shape, read_answer);
  if (fault)
    return "the answer is not a chat completion: " +
           (why.empty() ? json::document_fault_text(doc, fault) : why);
  if (!json::at_end(doc))
    return std::string("the answer is not a chat completion: text after the JSON value");
  if (!has_choices && has_error) {
    if (!error || error->empty())
      return std::string("the server reported an error without a message");
    return Reply{Reply::Kind::error, *error};
  }
  if (!has_choices)
    return std::string("the answer is not a chat completion: the member \"choices\" is missing");
  if (choice_count == 0) return std::string("the answer holds no choices");
  if (content) return Reply{Reply::Kind::content, *content};
  if (refusal) return Reply{Reply::Kind::refusal, *refusal};
  return std::string("the answer holds no text: choices[0].message.content is null or missing");
}

std::optional<std::string> error_message(std::string_view body) {
  static constexpr text::json::Record<2> shape{{"error", "message"}, {false, false}};
  const simdjson::padded_string padded(body);
  od::parser parser;
  od::document doc;
  if (parser.iterate(padded).get(doc)) return std::nullopt;
  std::optional<std::string_view> nested, top;
  text::json::RecordReader reader;
  const auto fault = reader.read(doc, shape, [&](std::size_t i, od::value& v) {
    if (i == 0) {
      od::json_type type;
      if (!v.type().get(type) && type == od::json_type::object)
        nested = json::error_value_message(v);
    } else {
      std::string_view s;
      if (!v.get_string().get(s)) top = s;
    }
    return true;  // anything else is not looked at
  });
  if (fault || !json::at_end(doc)) return std::nullopt;
  if (nested && !nested->empty()) return std::string(*nested);
  if (top && !top->empty()) return std::string(*top);
  return std::nullopt;
}

Error status_error(unsigned status, std::string_view reason, std::string_view body,
                   std::string_view key) {
  text::keep_secret(key);
  std::string message = status_line(status, reason);
  const auto from_json = error_message(body);
  const std::string shown = text::shown(from_json ? std::string_view(*from_json) : body);
  if (!shown.empty()) {
    message += ": ";
    message += shown;
  }
  return Error{Error::Kind::status, std::move(message)};
}

}  // namespace openai
