#pragma once
// The records exchanged with the service, their builders, and their JSON forms.
//
// Writing: requests are written compact (bodies) or indented by two spaces (the debug log),
// members in declaration order, optional members only when present, a message's absent role as
// null. Reading: members in any order, unknown members skipped, every required member present
// and none given twice, integers within their field's width and sign, the array form of a record
// (its members' values in declaration order) accepted, nothing but white space after the value.
// Reader errors name the problem and its line and column.

#include <boost/system/result.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/json_writer.hpp"

namespace gigachat {

/// The author of a message.
enum class Role { System, Assistant, User };

/// "system", "assistant" or "user".
std::string_view json_name(Role role) noexcept;
/// "System", "Assistant" or "User".
std::string_view display_name(Role role) noexcept;

struct ChatMessage {
  std::optional<Role> role;  ///< written as null when absent
  std::string content;
};

struct ChatCompletionRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::int64_t> n;
  std::optional<bool> stream;
  std::optional<std::int64_t> max_tokens;
  std::optional<float> repetition_penalty;
  std::optional<float> update_interval;
  /// Members given as JSON text, written after all the others in this order; their names are
  /// none of the members above.
  std::vector<text::json::Member> given;
};

struct Usage {
  std::int32_t prompt_tokens = 0;
  std::int32_t completion_tokens = 0;
  std::int32_t total_tokens = 0;
};

struct ChatChoice {
  ChatMessage message;
  std::uint32_t index = 0;
  std::string finish_reason;
};

/// The answer to a plain (not streamed) completion.
struct ChatCompletionResponse {
  std::vector<ChatChoice> choices;
  std::int64_t created = 0;
  std::string model;
  Usage usage;
  std::string object;
};

struct ChatStreamChoice {
  ChatMessage delta;
  std::uint32_t index = 0;
  std::optional<std::string> finish_reason;
};

/// One chunk of a streamed completion.
struct ChatCompletionStreamResponse {
  std::vector<ChatStreamChoice> choices;
  std::int64_t created = 0;
  std::string model;
  std::string object;
};

/// The token endpoint's success body.
struct AccessToken {
  std::string access_token;
  std::uint64_t expires_at = 0;  ///< end of validity, milliseconds since the Unix epoch
};

/// The token endpoint's error body.
struct ErrorResponse {
  std::int32_t code = 0;
  std::string message;
};

// ---- builders

/// The message builder's error: a slot left unset, or (never produced) a validation failure.
struct ChatMessageBuilderError {
  enum class Kind { UninitializedField, ValidationError };
  Kind kind = Kind::UninitializedField;
  std::string text;  ///< the field's name ("role", "content") or the validation message

  /// UninitializedField("role"), ValidationError("...").
  std::string debug_string() const;
  friend bool operator==(const ChatMessageBuilderError&, const ChatMessageBuilderError&) = default;
};

/// Lets `result<ChatMessage, ChatMessageBuilderError>::value()` throw.
[[noreturn]] void throw_exception_from_error(const ChatMessageBuilderError& e,
                                             const boost::source_location& loc);

class ChatMessageBuilder {
 public:
  /// Sets the role (std::nullopt: explicitly no role).
  ChatMessageBuilder& role(std::optional<Role> value);
  ChatMessageBuilder& content(std::string value);
  /// The message; fails naming "role" first, then "content", when a slot is unset.
  boost::system::result<ChatMessage, ChatMessageBuilderError> build() const;

 private:
  std::optional<std::optional<Role>> role_;
  std::optional<std::string> content_;
};

class ChatCompletionRequestBuilder {
 public:
  ChatCompletionRequestBuilder& model(std::string value);
  ChatCompletionRequestBuilder& messages(std::vector<ChatMessage> value);
  ChatCompletionRequestBuilder& temperature(float value);
  ChatCompletionRequestBuilder& top_p(float value);
  ChatCompletionRequestBuilder& n(std::int64_t value);
  ChatCompletionRequestBuilder& stream(bool value);
  ChatCompletionRequestBuilder& max_tokens(std::int64_t value);
  ChatCompletionRequestBuilder& repetition_penalty(float value);
  ChatCompletionRequestBuilder& update_interval(float value);
  /// The request: unset model "", unset messages empty, unset options absent. Cannot fail.
  ChatCompletionRequest build() const;

 private:
  ChatCompletionRequest request_;
};

// ---- JSON

/// Compact (bodies) or indented by two spaces per level (the debug log).
enum class Layout { compact, indented };

/// Appends the JSON form of a record to `out`.
void write_json(std::string& out, const ChatMessage& message, Layout layout = Layout::compact);
void write_json(std::string& out, const ChatCompletionRequest& request,
                Layout layout = Layout::compact);

/// The JSON form of a record as a new string.
template <class T>
std::string to_json(const T& record, Layout layout = Layout::compact) {
  std::string out;
  write_json(out, record, layout);
  return out;
}

/// Why a JSON text could not be read as a record: the problem, then its line and column
/// ("missing field `usage` at line 1 column 93").
struct JsonError {
  std::string message;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

/// Lets `result<T, JsonError>::value()` throw.
[[noreturn]] void throw_exception_from_error(const JsonError& e, const boost::source_location& loc);

/// Reads a record from JSON text. Defined for ChatMessage, ChatCompletionResponse,
/// ChatCompletionStreamResponse, AccessToken and ErrorResponse.
template <class T>
boost::system::result<T, JsonError> from_json(std::string_view text);
template <>
boost::system::result<ChatMessage, JsonError> from_json<ChatMessage>(std::string_view);
template <>
boost::system::result<ChatCompletionResponse, JsonError> from_json<ChatCompletionResponse>(
    std::string_view);
template <>
boost::system::result<ChatCompletionStreamResponse, JsonError>
    from_json<ChatCompletionStreamResponse>(std::string_view);
template <>
boost::system::result<AccessToken, JsonError> from_json<AccessToken>(std::string_view);
template <>
boost::system::result<ErrorResponse, JsonError> from_json<ErrorResponse>(std::string_view);

/// from_json<T> without a copy of `text`, which it reads where it lies and may rewrite (member
/// names are unescaped in place). For whole answers and error bodies, which may be large; defined
/// for ChatCompletionResponse, AccessToken and ErrorResponse.
template <class T>
boost::system::result<T, JsonError> from_json_in_place(std::string& text);

}  // namespace gigachat
