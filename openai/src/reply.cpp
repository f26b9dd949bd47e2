// The whole-answer and error-body readers. How it works: one pass of text/'s pull reader over the
// body through its strict record reader, with no tree and no copy: the text is unescaped where it
// lies in the body, which the caller writes from. A body holding no choices but an
// "error" member is the server's error report, as some servers send it with a successful status.

#include "openai/reply.hpp"

#include "json.hpp"
#include "net/error.hpp"
#include "text/shown.hpp"

namespace openai {

using text::json::Cursor;

struct ReplyReader::Impl {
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

boost::system::result<Reply, std::string> ReplyReader::read(std::string& body) {
  Impl& impl = *impl_;
  Cursor doc(body.data(), body.size());

  bool has_choices = false;
  std::size_t choice_count = 0;
  std::optional<std::string_view> content, refusal, error;
  bool has_error = false;
  std::string why;  // the first fault's words, from the reader that found it

  // A record inside the answer: a fault of its own is worded here, a member's by the member.
  const auto nested = [&](Cursor& v, const auto& shape, auto&& member, std::string_view at) {
    const auto f = impl.records.read(v, shape, member);
    if (f && why.empty()) why = json::fault_text(f, at);
    return !f;
  };
  const auto read_message = [&](std::size_t i, Cursor& v) {
    if (json::nullable_string(v, i == 0 ? content : refusal)) return true;
    why = i == 0 ? "choices[0].message.content is not a string or null"
                 : "choices[0].message.refusal is not a string or null";
    return false;
  };
  const auto read_choice = [&](std::size_t, Cursor& v) {
    return nested(v, message_shape, read_message, "choices[0].message");
  };
  const auto read_answer = [&](std::size_t i, Cursor& v) {
    if (i == 1) {
      if (v.null()) return true;
      has_error = true;
      error = json::error_value_message(v);
      return true;
    }
    const auto text_fault = [&] {
      why =
          json::fault_text(text::json::Fault(text::json::Fault::Kind::json, v.error()), "choices");
      return false;
    };
    if (!v.array()) {
      if (v.failed()) return text_fault();
      why = "choices is not an array";
      return false;
    }
    has_choices = true;
    while (v.element()) {
      // Later choices are not read, only checked.
      if (choice_count++ > 0 ? !v.skip() : !nested(v, choice_shape, read_choice, "choices[0]"))
        return v.failed() && why.empty() ? text_fault() : false;
    }
    if (v.failed()) return text_fault();
    return true;
  };

  const auto fault = impl.records.read(doc, answer_shape, read_answer);
  if (fault) {
    if (fault.kind == text::json::Fault::Kind::not_record && !doc.skip())
      return "the answer is not a chat completion: " + json::json_fault_text(doc.error());
    return "the answer is not a chat completion: " +
           (why.empty() ? json::fault_text(fault, "") : why);
  }
  if (!doc.at_end())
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
  // Read from a copy, so that the body can still be shown as it came when it is not JSON.
  std::string copy(body);
  Cursor doc(copy.data(), copy.size());
  std::optional<std::string_view> nested, top;
  text::json::RecordReader reader;
  const auto fault = reader.read(doc, shape, [&](std::size_t i, Cursor& v) {
    text::json::Type type;
    if (i == 0) {
      if (v.peek(type) && type == text::json::Type::object) nested = json::error_value_message(v);
    } else {
      std::string_view s;
      if (v.string(s)) top = s;
    }
    return true;  // anything else is skipped
  });
  if (fault || !doc.at_end()) return std::nullopt;
  if (nested && !nested->empty()) return std::string(*nested);
  if (top && !top->empty()) return std::string(*top);
  return std::nullopt;
}

Error status_error(unsigned status, std::string_view reason, std::string_view body,
                   std::string_view key) {
  text::keep_secret(key);
  std::string message = net::status_line(status, reason);
  const auto from_json = error_message(body);
  const std::string shown = text::shown(from_json ? std::string_view(*from_json) : body);
  if (!shown.empty()) {
    message += ": ";
    message += shown;
  }
  return Error{Error::Kind::status, std::move(message)};
}

}  // namespace openai
