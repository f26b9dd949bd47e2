#pragma once
// Reading a streamed answer's body as it arrives, without I/O: the event stream cut into events,
// the text of each text delta handed out in order, the reason the answer stopped kept, and the end
// of the answer recognised. The caller feeds it the pieces it receives.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "anthropic/errors.hpp"
#include "net/sse.hpp"
#include "text/out.hpp"

namespace anthropic {

/// What stopped next().
struct Step {
  enum class Kind {
    more,    ///< every event at hand is taken: feed the next piece, or finish()
    note,    ///< an unreadable event was skipped: `note` names it; call next() again
    end,     ///< nothing more will come: after "message_stop" (end_seen()), or the body ended
             ///< without it (the answer is cut short)
    failed,  ///< the server's error event, or a stream that cannot be read: `error`
  };
  Kind kind = Kind::more;
  std::string note;  ///< for note: one line to show (no line feed)
  Error error;       ///< for failed
};

/// Reads the body of a streamed answer. Events are told apart by their "event" field:
/// "content_block_delta" whose delta is of type "text_delta" gives its "text"; "message_delta"
/// gives the stop reason; "message_stop" ends the answer, and nothing after it is read; "error"
/// is the server's report ("<error.type>: <error.message>"), after which nothing is read either;
/// every other event (ping, message_start, content blocks starting and stopping, thinking,
/// signature and tool-input deltas, types yet unknown) adds nothing. The data of the events read
/// is JSON, read strictly; an event that cannot be read is skipped with a note. An event is at
/// most net::sse::max_line bytes, so memory stays flat however long the stream.
class EventReader {
 public:
  /// `secrets`: kept out of every note and error message (the answer's text is left as it is);
  /// they join the secrets that text::shown() redacts.
  explicit EventReader(std::vector<std::string> secrets = {});
  EventReader(EventReader&&) noexcept;
  EventReader& operator=(EventReader&&) noexcept;
  ~EventReader();

  /// Takes the next piece of the body. Not called after finish(), nor once next() has said end
  /// or failed.
  void feed(std::string_view piece);
  /// The body has ended.
  void finish();
  /// Hands `text` the text of the events at hand, in order, and says what stopped it: views of
  /// the event's data, where the reader unescaped them, each valid during its call only. After
  /// end or failed, every later call says the same.
  Step next(text::Out text);

  /// Whether "message_stop" has come: the answer is complete.
  bool end_seen() const { return end_seen_; }
  /// The stop reason of the last "message_delta" that gave one ("end_turn", "max_tokens", …).
  const std::optional<std::string>& stop_reason() const { return stop_reason_; }
  /// Events dispatched so far, of every type.
  std::size_t events() const { return events_; }

 private:
  struct Data;
  Step finish_with(Step step);
  Step note(std::string why);

  net::sse::Parser parser_;
  net::sse::Event event_;
  std::unique_ptr<Data> data_;  // the JSON reader's state
  std::optional<std::string> stop_reason_;
  std::optional<std::string> parse_error_;  // the parser's: bad UTF-8, a line too long
  std::size_t events_ = 0;
  bool end_seen_ = false;
  bool ended_ = false;  // the body has ended
  std::optional<Step> last_;
};

}  // namespace anthropic
