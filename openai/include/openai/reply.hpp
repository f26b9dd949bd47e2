#pragma once
// Reading what a server answers in one piece: a chat completion, or an error body.

#include <boost/system/result.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "openai/errors.hpp"

namespace openai {

/// What a whole answer said.
struct Reply {
  enum class Kind {
    content,  ///< choices[0].message.content, a string
    refusal,  ///< choices[0].message.refusal, a string, with no content
    error,    ///< no choices but an "error" member: the server's error message
  };
  Kind kind = Kind::content;
  /// The text, unescaped, as the server sent it (not redacted). It lies in the reader's buffers
  /// and stays valid until the reader's next read.
  std::string_view text;
};

/// Reads whole answers. Members in any order, unknown members skipped, a member given twice
/// refused, nothing but white space after the value. choices[0] must be an object with a
/// "message" object; its "content" and "refusal" are strings, null or absent; later choices are
/// not read. Keep one per answer or reuse it.
class ReplyReader {
 public:
  /// Bytes that must be readable after the body (with any content).
  static constexpr std::size_t padding = 64;

  ReplyReader();
  ReplyReader(ReplyReader&&) noexcept;
  ReplyReader& operator=(ReplyReader&&) noexcept;
  ~ReplyReader();

  /// Reads `body`, of which `capacity` bytes (at least body.size() + padding) are readable. An
  /// answer that is not a chat completion, holds no choices or no text is described in words.
  boost::system::result<Reply, std::string> read(std::string_view body, std::size_t capacity);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/// The message of an error body: "error.message" when it is a string, else a top-level
/// "message" string (as older servers send); nothing when the body is not JSON, neither is a
/// string, or the one found is empty. Nothing else in the body is read.
std::optional<std::string> error_message(std::string_view body);

/// The error of a status outside 2xx: "<status> <reason>: <message>", the message being
/// error_message(body) or else the body's text, as text::shown() shows it ("<status> <reason>"
/// alone for an empty body). `key` joins the secrets that are redacted.
Error status_error(unsigned status, std::string_view reason, std::string_view body,
                   std::string_view key);

}  // namespace openai
