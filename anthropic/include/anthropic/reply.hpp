#pragma once
// Reading what the service answers in one piece: a message, or the error body of a refused
// request.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "anthropic/errors.hpp"

namespace anthropic {

/// What a whole answer said.
struct Message {
  std::string text;  ///< the "text" of every content block of type "text", in order, joined
  std::optional<std::string> stop_reason;  ///< "end_turn", "max_tokens", …; none when null
};

/// Reads a whole answer: an object whose "content" is an array of blocks, each an object with a
/// string "type"; a block of type "text" holds a string "text", blocks of other types (thinking,
/// tool_use, …) are skipped; "stop_reason" is a string or null. Members in any order, unknown
/// members skipped but checked to be valid JSON, a member given twice refused, nothing but white
/// space after the value, nesting bounded. An answer with no "content" but an "error" member is
/// the server's report (Kind::server: "<error.type>: <error.message>"); anything else that is
/// not a message is Kind::answer, described in words. `secrets` join the secrets kept out of
/// every message (text::keep_secret()). The body is read in place: its strings may be left
/// unescaped where they lie.
Result<Message> read_message(std::string& body, std::span<const std::string> secrets);

/// The message of an error body, {"error": {"type": …, "message": …}, …}: error.message when it
/// is a string that is not empty; nothing when the body is not such an object.
std::optional<std::string> error_message(std::string_view body);

/// The error of a status outside 2xx: "<status> <reason>: <message>", the message being
/// error_message(body) or else the body's text, as a message shows the server's words (the
/// secrets redacted, control characters escaped, the length bounded); "<status> <reason>" alone
/// for an empty body. The standard reason phrase stands in for a missing one. `secrets` join the
/// secrets kept out of every message.
Error status_error(unsigned status, std::string_view reason, std::string_view body,
                   std::span<const std::string> secrets);

}  // namespace anthropic
