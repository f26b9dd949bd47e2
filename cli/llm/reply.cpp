// Reading an answer record with simdjson On Demand. The parser, its string buffer, the context
// array and the list of member names seen are kept between records, so a warm reader allocates
// nothing. The object's members are walked in order: each known member is checked for its type
// and for a second appearance (a bit per member); every other member's name is remembered to
// catch duplicates among them, and its value is walked through to make sure it is valid JSON.

#include "llm/reply.hpp"

#include <simdjson.h>

#include <array>
#include <cstring>
#include <vector>

namespace brolt {

static_assert(ReplyReader::padding >= simdjson::SIMDJSON_PADDING);

namespace od = simdjson::ondemand;

namespace {

// Each enumerator is also a bit position in the `seen` mask of read(). The 11 known members fit
// easily in an unsigned. `unknown` shares `member_count`'s value, so it both sizes member_names
// and marks a name that matched nothing.
enum Member : unsigned {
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
  unknown = member_count,
};

// Indexed by Member, so the order here must follow the enum exactly, or lookup and the messages
// would name the wrong member.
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

// Bits 0 to 3, so the mask is 0b1111 = 15; a record is complete only when all four bits are set in
// `seen`.
constexpr unsigned required = (1u << model) | (1u << created_at) | (1u << response) | (1u << done);

// The key's length picks the candidates before any text is compared. For example, "error" has
// length 5, so it is compared with "model", fails, then matches `error`. A length not listed, such
// as 3, is `unknown` without any comparison.
Member lookup(std::string_view key) {
  const auto is = [key](Member m) { return key == member_names[m]; };
  switch (key.size()) {  // one comparison, two at most
    case 4:
      return is(done) ? done : unknown;
    case 5:
      return is(model) ? model : is(error) ? error : unknown;
    case 7:
      return is(context) ? context : unknown;
    case 8:
      return is(response) ? response : unknown;
    case 10:
      return is(created_at) ? created_at : is(eval_count) ? eval_count : unknown;
    case 13:
      return is(eval_duration) ? eval_duration : unknown;
    case 14:
      return is(total_duration) ? total_duration : unknown;
    case 17:
      return is(prompt_eval_count) ? prompt_eval_count : unknown;
    case 20:
      return is(prompt_eval_duration) ? prompt_eval_duration : unknown;
    default:
      return unknown;
  }
}

/// Walks a value whose content is ignored, so that only valid JSON passes.
simdjson::error_code validate(od::value value) {
  // On Demand checks only what is actually read, so each kind of value is fully extracted to make
  // the parser examine its bytes.
  od::json_type type;
  if (auto err = value.type().get(type)) return err;
  switch (type) {
    case od::json_type::object: {
      od::object object;
      if (auto err = value.get_object().get(object)) return err;
      for (auto field : object) {
        std::string_view key;
        // The key is unescaped so that a bad escape inside the key of a nested object also fails.
        if (auto err = field.unescaped_key().get(key)) return err;
        if (auto err = validate(field.value())) return err;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::array: {
      od::array array;
      if (auto err = value.get_array().get(array)) return err;
      for (auto element : array) {
        od::value inner;
        if (auto err = element.get(inner)) return err;
        if (auto err = validate(inner)) return err;
      }
      return simdjson::SUCCESS;
    }
    case od::json_type::number: {
      od::number number;
      return value.get_number().get(number);
    }
    case od::json_type::string: {
      std::string_view s;
      return value.get_string().get(s);
    }
    case od::json_type::boolean: {
      bool b;
      return value.get_bool().get(b);
    }
    // The type is guessed from the first byte, so a word like "nul" or "nope" is typed null.
    // is_null then answers false, and that becomes N_ATOM_ERROR.
    case od::json_type::null: {
      bool is_null = false;
      if (auto err = value.is_null().get(is_null)) return err;
      return is_null ? simdjson::SUCCESS : simdjson::N_ATOM_ERROR;
    }
  }
  // Reached only for a json_type value that the switch does not handle.
  return simdjson::INCORRECT_TYPE;
}

}  // namespace

// Kept across reads, so after warm-up a reader reuses these buffers. The `context` span of a reply
// points into context_values, so it stays valid only until the next read.
struct ReplyReader::Impl {
  od::parser parser;
  std::string padded;
  std::vector<std::int32_t> context_values;
  std::vector<std::string_view> unknown_keys;
  std::string message;

  // For example, ("duplicate member", "model") gives: duplicate member "model".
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
  ReplyStatus wrong_type(Member m, std::string_view type) {
    message.assign("member \"");
    message += member_names[m];
    message += "\" is not ";
    message += type;
    return ReplyStatus::unreadable;
  }

  // Null clears the field. A value outside get_uint64's range, such as -1, fails and is reported
  // as the wrong type.
  ReplyStatus read_u64(od::value& value, Member m, std::optional<std::uint64_t>& out) {
    bool is_null = false;
    if (value.is_null().get(is_null)) return wrong_type(m, "an unsigned integer or null");
    if (is_null) {
      out.reset();
      return ReplyStatus::readable;
    }
    std::uint64_t n = 0;
    if (value.get_uint64().get(n)) return wrong_type(m, "an unsigned integer or null");
    out = n;
    return ReplyStatus::readable;
  }

  ReplyStatus read_context(od::value& value, OllamaReply& reply) {
    bool is_null = false;
    if (value.is_null().get(is_null)) return wrong_type(context, "an array of integers or null");
    if (is_null) {
      reply.context.reset();
      return ReplyStatus::readable;
    }
    od::array array;
    if (value.get_array().get(array)) return wrong_type(context, "an array of integers or null");
    context_values.clear();
    for (auto element : array) {
      std::int64_t n = 0;
      // For example, 2147483648 is a valid int64 but exceeds INT32_MAX, so it is rejected rather
      // than truncated.
      if (element.get_int64().get(n) || n < INT32_MIN || n > INT32_MAX)
        return wrong_type(context, "an array of 32-bit integers or null");
      context_values.push_back(static_cast<std::int32_t>(n));
    }
    reply.context = std::span<const std::int32_t>(context_values);
    return ReplyStatus::readable;
  }

  ReplyStatus read(const char* text, std::size_t size, std::size_t capacity, OllamaReply& reply) {
    // All three are reset first so nothing from the previous record survives into this result or
    // its message.
    reply = OllamaReply{};
    unknown_keys.clear();
    message.clear();

    od::document doc;
    // Passing `capacity` tells simdjson how many bytes past `size` it may read; the static_assert
    // ensures it is enough.
    if (auto err = parser.iterate(text, size, capacity).get(doc)) return unreadable(err);
    od::object object;
    if (auto err = doc.get_object().get(object)) {
      // A top-level array or scalar gives INCORRECT_TYPE and gets a plain wording; any other error
      // is reported as invalid JSON.
      return err == simdjson::INCORRECT_TYPE ? unreadable("not a JSON object") : unreadable(err);
    }

    unsigned seen = 0;
    std::string_view server_error;
    bool has_server_error = false;
    for (auto field_result : object) {
      od::field field;
      if (auto err = std::move(field_result).get(field)) return unreadable(err);
      std::string_view key;
      if (auto err = field.unescaped_key().get(key)) return unreadable(err);
      od::value& value = field.value();
      const Member m = lookup(key);
      if (m == unknown) {
        // Linear search, so the cost grows with the square of the number of unknown members.
        for (std::string_view k : unknown_keys)
          if (k == key) return unreadable("duplicate member", key);
        unknown_keys.push_back(key);
        // The value must be walked before the next field. Otherwise On Demand would skip over it
        // without checking that it is valid.
        if (auto err = validate(value)) return unreadable(err);
        continue;
      }
      // A repeated known member is refused even when both values are identical.
      if (seen & (1u << m)) return unreadable("duplicate member", key);
      seen |= 1u << m;

      ReplyStatus status = ReplyStatus::readable;
      switch (m) {
        case model:
          if (value.get_string().get(reply.model)) return wrong_type(m, "a string");
          break;
        case created_at:
          if (value.get_string().get(reply.created_at)) return wrong_type(m, "a string");
          break;
        case response:
          if (value.get_string().get(reply.response)) return wrong_type(m, "a string");
          break;
        case done:
          if (value.get_bool().get(reply.done)) return wrong_type(m, "a boolean");
          break;
        case context:
          status = read_context(value, reply);
          break;
        case total_duration:
          status = read_u64(value, m, reply.total_duration);
          break;
        case prompt_eval_count:
          status = read_u64(value, m, reply.prompt_eval_count);
          break;
        case prompt_eval_duration:
          status = read_u64(value, m, reply.prompt_eval_duration);
          break;
        case eval_count:
          status = read_u64(value, m, reply.eval_count);
          break;
        case eval_duration:
          status = read_u64(value, m, reply.eval_duration);
          break;
        case error:
          // Not a member of a record, but how the server reports a failure.
          has_server_error = !value.get_string().get(server_error);
          // An `error` that is not a string still has to be valid JSON, but it does not mark the
          // reply as a server error.
          if (!has_server_error) {
            if (auto err = validate(value)) return unreadable(err);
          }
          break;
        // Never reached, because `unknown` (equal to member_count) already continued above; the
        // case is listed only to cover every enumerator.
        case member_count:
          break;
      }
      if (status != ReplyStatus::readable) return status;
    }

    const char* after = nullptr;
    // OUT_OF_BOUNDS means the object ended the document. Any other answer means more tokens follow
    // it, as in `{}{}`.
    if (doc.current_location().get(after) != simdjson::OUT_OF_BOUNDS)
      return unreadable("trailing text after the value");

    // A server error wins only when a required member is missing. For example, {"error":"x"} gives
    // ReplyStatus::error with the message "x", while a complete record that also carries `error`
    // reads as a normal reply.
    if ((seen & required) != required) {
      if (has_server_error) {
        message.assign(server_error);
        return ReplyStatus::error;
      }
      // Only the first missing member, in enum order, is named.
      for (Member m : {model, created_at, response, done})
        if (!(seen & (1u << m))) return unreadable("missing member", member_names[m]);
    }
    return ReplyStatus::readable;
  }
};

// The destructor is defined here, where Impl is a complete type, as unique_ptr requires.
ReplyReader::ReplyReader() : impl_(std::make_unique<Impl>()) {}
ReplyReader::~ReplyReader() = default;

ReplyStatus ReplyReader::read(std::string_view text, OllamaReply& reply) {
  std::string& padded = impl_->padded;
  // The buffer only grows. For example, a 100-byte record after a 4000-byte one reuses the larger
  // buffer unchanged, and stale bytes after the text serve as padding.
  if (padded.size() < text.size() + padding) padded.resize(text.size() + padding);
  // Skipped when the text is empty, because its data pointer may be null.
  if (!text.empty()) std::memcpy(padded.data(), text.data(), text.size());
  return impl_->read(padded.data(), text.size(), padded.size(), reply);
}

ReplyStatus ReplyReader::read_padded(std::string_view text, OllamaReply& reply) {
  // The caller must guarantee that `padding` readable bytes follow the text.
  return impl_->read(text.data(), text.size(), text.size() + padding, reply);
}

// Holds the wording of the last read that did not succeed; a read that ends readable leaves it
// empty.
const std::string& ReplyReader::message() const { return impl_->message; }

}  // namespace brolt
