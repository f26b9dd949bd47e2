// Role names, the builders and the builder error's rendering.

#include "gigachat/api.hpp"

#include <stdexcept>

#include "text/quote.hpp"

namespace gigachat {

// Maps a role to its wire name. The switch covers the three enumerators; any other stored value
// falls through to "user" below.
std::string_view json_name(Role role) noexcept {
  switch (role) {
    case Role::System:
      return "system";
    case Role::Assistant:
      return "assistant";
    case Role::User:
      return "user";
  }
  return "user";
}

// Same mapping as json_name, but capitalised for display, with the same "User" fallback for a
// value outside the enumerators.
std::string_view display_name(Role role) noexcept {
  switch (role) {
    case Role::System:
      return "System";
    case Role::Assistant:
      return "Assistant";
    case Role::User:
      return "User";
  }
  return "User";
}

// Renders as the kind's name followed by the text, quoted by text::quoted, in parentheses. For
// example, a missing role gives UninitializedField with the quoted word role inside.
std::string ChatMessageBuilderError::debug_string() const {
  const char* name = kind == Kind::UninitializedField ? "UninitializedField" : "ValidationError";
  return std::string(name) + "(" + text::quoted(text) + ")";
}

// boost::system::result calls this hook when value() is taken from an error. It throws
// std::runtime_error carrying the debug string; the source location is ignored.
void throw_exception_from_error(const ChatMessageBuilderError& e, const boost::source_location&) {
  throw std::runtime_error(e.debug_string());
}

void throw_exception_from_error(const JsonError& e, const boost::source_location&) {
  throw std::runtime_error(e.message);
}

ChatMessageBuilder& ChatMessageBuilder::role(std::optional<Role> value) {
  role_ = value;
  return *this;
}

ChatMessageBuilder& ChatMessageBuilder::content(std::string value) {
  content_ = std::move(value);
  return *this;
}

// Role is checked before content, so when both are unset the error names "role". The fields are
// copied, so the builder stays usable after build().
boost::system::result<ChatMessage, ChatMessageBuilderError> ChatMessageBuilder::build() const {
  using K = ChatMessageBuilderError::Kind;
  if (!role_) return ChatMessageBuilderError{K::UninitializedField, "role"};
  if (!content_) return ChatMessageBuilderError{K::UninitializedField, "content"};
  return ChatMessage{*role_, *content_};
}

// Each expansion defines one setter that replaces its field in request_ and returns the builder
// for chaining. The macro is undefined right after the list.
#define GIGACHAT_SETTER(field, type)                                              \
  ChatCompletionRequestBuilder& ChatCompletionRequestBuilder::field(type value) { \
    request_.field = std::move(value);                                            \
    return *this;                                                                 \
  }
GIGACHAT_SETTER(model, std::string)
GIGACHAT_SETTER(messages, std::vector<ChatMessage>)
GIGACHAT_SETTER(temperature, float)
GIGACHAT_SETTER(top_p, float)
GIGACHAT_SETTER(n, std::int64_t)
GIGACHAT_SETTER(stream, bool)
GIGACHAT_SETTER(max_tokens, std::int64_t)
GIGACHAT_SETTER(repetition_penalty, float)
GIGACHAT_SETTER(update_interval, float)
#undef GIGACHAT_SETTER

ChatCompletionRequest ChatCompletionRequestBuilder::build() const { return request_; }

}  // namespace gigachat
