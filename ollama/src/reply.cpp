// Reading an answer record with the pull reader of text/ through its record reader. The copy
// buffer and the context array are kept between records, so a warm reader allocates nothing.
// Strings are unescaped in place, in the text read. Unknown members are skipped, every byte of
// them checked. "error" is not a member of a record but how the server reports a failure: it is
// read as one so that a value without the required members can be told apart as the server's
// report.

#include "ollama/reply.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "text/json_record.hpp"

namespace ollama {

namespace json = text::json;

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

constexpr json::Record<member_count> shape{
    member_names,
    {true, true, true, true},
    false,
    &lookup,
};

}  // namespace

struct ReplyReader::Impl {
  std::string copy;
  std::vector<std::int32_t> context_values;
  json::RecordReader record;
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
  ReplyStatus unreadable(json::Error err) {
    message.assign("invalid JSON: ");
    message += json::describe(err);
    return ReplyStatus::unreadable;
  }
  bool wrong_type(Member m, std::string_view type) {
    message.assign("member \"");
    message += shape.names[m];
    message += "\" is not ";
    message += type;
    return false;
  }

  bool read_u64(json::Cursor& c, Member m, std::optional<std::uint64_t>& out) {
    if (c.null()) {
      out.reset();
      return true;
    }
    std::string_view token;
    std::uint64_t n = 0;
    if (!c.number(token) || !json::to_u64(token, n))
      return wrong_type(m, "an unsigned integer or null");
    out = n;
    return true;
  }

  bool read_context(json::Cursor& c, Reply& reply) {
    if (c.null()) {
      reply.context.reset();
      return true;
    }
    if (!c.array()) return wrong_type(context, "an array of integers or null");
    context_values.clear();
    while (c.element()) {
      std::string_view token;
      std::int64_t n = 0;
      if (!c.number(token) || !json::to_i64(token, n) || n < INT32_MIN || n > INT32_MAX)
        return wrong_type(context, "an array of 32-bit integers or null");
      context_values.push_back(static_cast<std::int32_t>(n));
    }
    reply.context = std::span<const std::int32_t>(context_values);
    return true;
  }

  [[gnu::always_inline]] bool read_member(std::size_t i, json::Cursor& c, Reply& reply) {
    const auto m = static_cast<Member>(i);
    switch (m) {
      case model:
        return c.string(reply.model) || wrong_type(m, "a string");
      case created_at:
        return c.string(reply.created_at) || wrong_type(m, "a string");
      case response:
        return c.string(reply.response) || wrong_type(m, "a string");
      case done:
        return c.boolean(reply.done) || wrong_type(m, "a boolean");
      case context:
        return read_context(c, reply);
      case total_duration:
        return read_u64(c, m, reply.total_duration);
      case prompt_eval_count:
        return read_u64(c, m, reply.prompt_eval_count);
      case prompt_eval_duration:
        return read_u64(c, m, reply.prompt_eval_duration);
      case eval_count:
        return read_u64(c, m, reply.eval_count);
      case eval_duration:
        return read_u64(c, m, reply.eval_duration);
      case error:
        has_server_error = c.string(server_error);  // any other value is skipped
        return true;
      case member_count:
        break;
    }
    return true;
  }

  // `end` null: the value must be all of the text; else it is set as read_first() says.
  ReplyStatus read(char* text, std::size_t size, Reply& reply, std::size_t* end = nullptr) {
    reply = Reply{};
    message.clear();
    has_server_error = false;

    json::Cursor cursor(text, size);
    if (end) *end = 0;
    // An unreadable value: for read_first(), passed over to its end when the text allows.
    const auto faulty = [&](ReplyStatus status) {
      if (end && !cursor.failed()) {
        if (cursor.depth() > 0) cursor.close_to(0);
        if (!cursor.failed() && cursor.position() > 0) *end = cursor.position();
      }
      return status;
    };
    using Kind = json::Fault::Kind;
    const json::Fault fault = record.read(
        cursor, shape, [&](std::size_t i, json::Cursor& c) { return read_member(i, c, reply); });
    switch (fault.kind) {
      case Kind::none:
      case Kind::missing:  // after the check for trailing text
        break;
      case Kind::json:
        return faulty(unreadable(fault.error));
      case Kind::not_record:
        return faulty(unreadable("not a JSON object"));
      case Kind::duplicate:
        return faulty(unreadable("duplicate member", fault.name));
      case Kind::member:
        // A reader that met a fault of the text words it as such.
        return faulty(cursor.failed() ? unreadable(cursor.error()) : ReplyStatus::unreadable);
      case Kind::length:
        break;  // no array form here
    }

    if (end) {
      // What the record reader left open is passed over to the value's end.
      if (cursor.depth() > 0) cursor.close_to(0);
      *end = cursor.failed() ? 0 : cursor.position();
    } else if (!cursor.at_end()) {
      return unreadable("trailing text after the value");
    }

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
  impl_->copy.assign(text);
  return impl_->read(impl_->copy.data(), impl_->copy.size(), reply);
}

ReplyStatus ReplyReader::read_in_place(char* text, std::size_t size, Reply& reply) {
  return impl_->read(text, size, reply);
}

ReplyStatus ReplyReader::read_first(char* text, std::size_t size, Reply& reply, std::size_t& end) {
  return impl_->read(text, size, reply, &end);
}

const std::string& ReplyReader::message() const { return impl_->message; }

}  // namespace ollama
