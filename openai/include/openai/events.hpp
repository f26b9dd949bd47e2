#pragma once
// Reading a streamed answer's body as it arrives, without I/O: the event stream cut into events,
// each event read as a chunk, the answer's text handed out in order and the end of the answer
// recognised. The program feeds it the pieces it receives.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/sse.hpp"
#include "openai/chunk.hpp"
#include "openai/errors.hpp"
#include "text/shown.hpp"

namespace openai {

/// What stopped next().
struct Step {
  enum class Kind {
    more,    ///< every event at hand is taken: feed the next piece, or end()
    note,    ///< an unreadable chunk was skipped: `note` names it; call next() again
    done,    ///< the body has ended: `complete` says whether its end was marked
    failed,  ///< the answer failed: `error`
  };
  Kind kind = Kind::more;
  std::string note;  ///< for note: one line to show (no line feed)
  Error error;       ///< for failed
  /// For done: "[DONE]" or a finish_reason arrived. A body that ended without either was cut
  /// short on the way; saying so is the caller's.
  bool complete = true;
};

/// Reads the body of a streamed answer. Each event's data is a chunk: its content goes out as
/// the answer's text (the key redacted, even when split across chunks); role-only, finish,
/// usage-only, reasoning and empty chunks add nothing. "[DONE]" ends the answer, and nothing
/// after it is read. An event of type "error", a line "error: {...}" (older servers), or a chunk
/// {"error": ...} is the server's error report. A body that ends without "[DONE]" is complete
/// when a chunk has given a finish_reason, and done but not complete otherwise. Refusal text is
/// gathered and, once the answer has ended complete, makes it a refusal. An answer that ended
/// without any chunk whose content is text (null or absent in every one: a tool call, say) holds
/// no text: it fails as the whole answer does.
class EventReader {
 public:
  /// `key`: redacted from everything handed out (empty: no key); it joins the secrets that
  /// text::shown() redacts.
  explicit EventReader(std::string key = {});

  /// Takes the next piece of the body. Not called after end(), nor once next() has said done
  /// or failed.
  void feed(std::string_view piece);
  /// The body has ended.
  void end();
  /// Hands `text` the text of the events at hand, in order, and says what stopped it: views of
  /// the event's data, where the chunk reader unescaped them, each valid during its call only.
  /// After done or failed, every later call says the same.
  Step next(text::Out text);

  /// Events read so far (chunks, errors, "[DONE]", and events of other types).
  std::size_t events() const { return events_; }

 private:
  Step finish(text::Out text, Step step);
  Step failed(text::Out text, Error::Kind kind, std::string message);

  net::sse::Parser parser_;
  ChunkReader chunks_;
  text::Redactor redactor_;
  net::sse::Event event_;
  text::AsItCame as_it_came_;  // the event's data for a note, before the chunk reader reads it
  Chunk chunk_;
  std::string refusal_;
  std::optional<std::string> parse_error_;  // the parser's: bad UTF-8, a line too long
  std::size_t events_ = 0;
  bool finished_ = false;  // a chunk gave a finish_reason
  bool texted_ = false;    // a chunk's content was text
  bool ended_ = false;     // the body has ended
  std::optional<Step> last_;
};

}  // namespace openai
