#pragma once
// What an answer's body means, once it has come: the text of a whole answer (or the error it is
// instead), and whether a streamed answer is an event stream at all. No I/O: the caller reads the
// body and hands it over.

#include <optional>
#include <string>
#include <string_view>

#include "openai/errors.hpp"

namespace openai {

/// " (status 200 OK, url URL)": what a message about an answer that cannot be used adds, so that
/// the answer can be found.
std::string answer_note(unsigned status, std::string_view reason, std::string_view url);

/// The text of a whole answer, read in place in `body` (ReplyReader). The key, when it appears,
/// is redacted into `redacted` and the text lies there; otherwise it lies in `body`. A body that
/// is not a chat completion is an error of Kind::answer, its words followed by `note`
/// (answer_note()); a refusal is Kind::refusal and the server's error report Kind::server, their
/// words shown as every server text is.
Result<std::string_view> read_answer(std::string& body, std::string_view key, std::string& redacted,
                                     std::string_view note);

/// Whether a streamed answer's Content-Type, when it has one, names an event stream (parameters
/// and case aside); otherwise an error of Kind::answer naming the type (the key redacted),
/// followed by `note`.
Result<void> check_event_stream(std::optional<std::string_view> content_type,
                                std::string_view note);

}  // namespace openai
