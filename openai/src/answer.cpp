// What an answer's body means. The whole answer's text is written from where the reader left it,
// and copied only to take the key out.

#include "openai/answer.hpp"

#include "net/error.hpp"
#include "openai/reply.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/shown.hpp"

namespace openai {

std::string answer_note(unsigned status, std::string_view reason, std::string_view url) {
  return " (status " + net::status_line(status, reason) + ", url " + std::string(url) + ")";
}

// The returned view points either into `body`, where the reader unescapes the text in place, or
// into `redacted`, so the caller must keep both alive and unchanged while using it. A refusal or
// an error report becomes an Error whose words go through text::shown().
Result<std::string_view> read_answer(std::string& body, std::string_view key, std::string& redacted,
                                     std::string_view note) {
  ReplyReader reader;
  auto reply = reader.read(body);
  if (!reply) return Error{Error::Kind::answer, reply.error() + std::string(note)};
  switch (reply->kind) {
    case Reply::Kind::content:
      // When there is no key, or the key does not occur, the text is handed out with no copy.
      if (key.empty() || reply->text.find(key) == std::string_view::npos) return reply->text;
      {
        text::Redactor redactor{std::string(key)};
        redactor.feed(reply->text, redacted);
        // The redactor holds back an ending that could begin the key, and finish() writes it out
        // because no more text follows.
        redactor.finish(redacted);
      }
      return std::string_view(redacted);
    case Reply::Kind::refusal:
      return Error{Error::Kind::refusal, text::shown(reply->text)};
    case Reply::Kind::error:
      break;
  }
  return Error{Error::Kind::server, text::shown(reply->text)};
}

Result<void> check_event_stream(std::optional<std::string_view> content_type,
                                std::string_view note) {
  // A missing Content-Type is accepted.
  if (!content_type) return {};
  // Parameters after ';' and surrounding spaces and tabs are dropped before a case-blind compare,
  // so " Text/Event-Stream; charset=utf-8" passes.
  std::string_view type = content_type->substr(0, content_type->find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  if (text::iequals(type, "text/event-stream")) return {};
  return Error{Error::Kind::answer, "the answer is not an event stream: Content-Type " +
                                        text::quoted(text::redact(*content_type)) +
                                        std::string(note)};
}

}  // namespace openai
