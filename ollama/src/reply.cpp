// Reading an answer record with simdjson On Demand through the record reader of text/. The
// parser, its string buffer, the context array and the reader's list of unknown member names are
// kept between records, so a warm reader allocates nothing. Unknown members are walked through
// to make sure they are valid JSON and refused when given twice, as known ones are. "error" is
// not a member of a record but how the server reports a failure: it is read as one so that a
// value without the required members can be told apart as the server's report.

#include "ollama/reply.hpp"

#include <simdjson.h>

#include <array>
#include <cstring>
#include <vector>

#include "text/json_record.hpp"

namespace ollama {

static_assert(ReplyReader::padding >= simdjson::SIMDJSON_PADDING);

namespace od = simdjson::ondemand;

namespace {

enum Member : std::size_t {
  model,
  created_at,
  response,
  done,
  context,
  total_duration,
  prompt_eval_count,
  prompt_eval_duration,
  eval_count,
  eval_duration,
  error,
  member_count,
};

constexpr std::array<std::string_view, member_count> member_names = {
    "model",
    "created_at",
    "response",
    "done",
    "context",
    "total_duration",
    "prompt_eval_count",
    "prompt_eval_duration",
    "eval_count",
    "eval_duration",
    "error",
};

// A record is read per streamed line: the name is found by its length first, so that at most
// two fixed-length comparisons are made.
[[gnu::always_inline]] inline std::size_t lookup(std::string_view key) {
  const auto is = [key](Member m) { return key == member_names[m]; };
  switch (key.size()) {
    case 4:
      return is(done) ? done : member_count;
    case 5:
      return is(model) ? model : is(error) ? error : member_count;
    case 7:
      return is(context) ? context : member_count;
    case 8:
      return is(response) ? response : member_count;
    case 10:
      return is(created_at) ? created_at : is(eval_count) ? eval_count : member_count;
    case 13:
      return is(eval_duration) ? eval_duration : member_count;
    case 14:
      return is(total_duration) ? total_duration : member_count;
    case 17:
      return is(prompt_eval_count) ? prompt_eval_count : member_count;
    case 20:
      return is(prompt_eval_duration) ? prompt_eval_duration : member_count;
    default:
      return member_count;
  }
}

constexpr text::json::Record<member_count> shape{
    member_names, {true, true, true, true}, false, true, &lookup,
};

}  // namespace

struct ReplyReader::Impl {
  od::parser parser;
  std::string padded;
  std::vector<std::int32_t> context_values;
  text::json::RecordReader record;
  std::string message;
  std::string_view server_error;
  bool has_server_error = false;

  ReplyStatus unreadable(std::string_view what, std::string_view member = {}) {
    message.assign(what);
    if (!member.empty()) {
      message += " \"";
      message += member;
      message += '"';
    }
    return ReplyStatus::unreadable;
  }
  ReplyStatus unreadable(simdjson::error_code err) {
    message.assign("invalid JSON: ");
    message += simdjson::error_message(err);
    return ReplyStatus::unreadable;
  }
  bool wrong_type(Member m, std::string_view type) {
    message.assign("member \"");
    message += shape.names[m];
    message += "\" is not ";
    message += type;
    return false;
  }

  bool read_u64(od::value& value, Member m, std::optional<std::uint64_t>& out) {
    bool is_null = false;
    if (value.is_null().get(is_null)) return wrong_type(m, "an unsigned integer or null");
    if (is_null) {
      out.reset();
      return true;
    }
    std::uint64_t n = 0;
    if (value.get_uint64().get(n)) return wrong_type(m, "an unsigned integer or null");
    out = n;
    return true;
  }

  bool read_context(od::value& value, Reply& reply) {
    bool is_null = false;
    if (value.is_null().get(is_null)) return wrong_type(context, "an array of integers or null");
    if (is_null) {
      reply.context.reset();
      return true;
    }
    od::array array;
    if (value.get_array().get(array)) return wrong_type(context, "an array of integers or null");
    context_values.clear();
    for (auto element : array) {
      std::int64_t n = 0;
      if (element.get_int64().get(n) || n < INT32_MIN || n > INT32_MAX)
        return wrong_type(context, "an array of 32-bit integers or null");
      context_values.push_back(static_cast<std::int32_t>(n));
    }
    reply.context = std::span<const std::int32_t>(context_values);
    return true;
  }

  [[gnu::always_inline]] bool read_member(std::size_t i, od::value& value, Reply& reply) {
    const auto m = static_cast<Member>(i);
    switch (m) {
      case model:
        return !value.get_string().get(reply.model) || wrong_type(m, "a string");
      case created_at:
        return !value.get_string().get(reply.created_at) || wrong_type(m, "a string");
      case response:
        return !value.get_string().get(reply.response) || wrong_type(m, "a string");
      case done:
        return !value.get_bool().get(reply.done) || wrong_type(m, "a boolean");
      case context:
        return read_context(value, reply);
      case total_duration:
        return read_u64(value, m, reply.total_duration);
      case prompt_eval_count:
        return read_u64(value, m, reply.prompt_eval_count);
      case prompt_eval_duration:
        return read_u64(value, m, reply.prompt_eval_duration);
      case eval_count:
        return read_u64(value, m, reply.eval_count);
      case eval_duration:
        return read_u64(value, m, reply.eval_duration);
      case error:
        has_server_error = !value.get_string().get(server_error);
        if (!has_server_error) {
          if (auto err = text::json::validate(value)) {
            unreadable(err);
            return false;
          }
        }
        return true;
      case member_count:
        break;
    }
    return true;
  }

  ReplyStatus read(const char* text, std::size_t size, std::size_t capacity, Reply& reply) {
    reply = Reply{};
    message.clear();
    has_server_error = false;

    od::document doc;
    if (auto err = parser.iterate(text, size, capacity).get(doc)) return unreadable(err);
    using Kind = text::json::Fault::Kind;
    const text::json::Fault fault = record.read(
        doc, shape, [&](std::size_t i, od::value& value) { return read_member(i, value, reply); });
    switch (fault.kind) {
      case Kind::none:
      case Kind::missing:  // after the check for trailing text
        break;
      case Kind::json:
        return unreadable(fault.error);
      case Kind::not_record:
        return unreadable("not a JSON object");
      case Kind::duplicate:
        return unreadable("duplicate member", fault.name);
      case Kind::member:
        return ReplyStatus::unreadable;  // worded by the member's reader
      case Kind::length:
        break;  // no array form here
    }

    const char* after = nullptr;
    if (doc.current_location().get(after) != simdjson::OUT_OF_BOUNDS)
      return unreadable("trailing text after the value");

    if (fault.kind == Kind::missing) {
      if (has_server_error) {
        message.assign(server_error);
        return ReplyStatus::error;
      }
      return unreadable("missing member", fault.name);
    }
    return ReplyStatus::readable;
  }
};

ReplyReader::ReplyReader() : impl_(std::make_unique<Impl>()) {}
ReplyReader::~ReplyReader() = default;

ReplyStatus ReplyReader::read(std::string_view text, Reply& reply) {
  std::string& padded = impl_->padded;
  if (padded.size() < text.size() + padding) padded.resize(text.size() + padding);
  if (!text.empty()) std::memcpy(padded.data(), text.data(), text.size());
  return impl_->read(padded.data(), text.size(), padded.size(), reply);
}

ReplyStatus ReplyReader::read_padded(std::string_view text, Reply& reply) {
  return impl_->read(text.data(), text.size(), text.size() + padding, reply);
}

const std::string& ReplyReader::message() const { return impl_->message; }

}  // namespace ollama
