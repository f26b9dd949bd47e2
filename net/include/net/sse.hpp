#pragma once
// Server-sent events: an incremental parser of the text/event-stream format, fed the pieces of a
// body as they arrive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/size.hpp"

namespace net::sse {

/// The longest line of an event stream, and the most data one event may gather; beyond either the
/// stream is refused. Comment lines are skipped as they arrive, whatever their length.
inline constexpr std::size_t max_line = text::max_record;

struct Event {
  std::string type = "message";        ///< the "event" field, "message" by default
  std::string data;                    ///< the data lines joined by LF, the last LF removed
  std::string id;                      ///< the last event id
  std::optional<std::uint64_t> retry;  ///< the last valid "retry" field of the stream, if any

  bool operator==(const Event&) const = default;
};

/// Parses the event-stream format from pieces of a body, as the HTML standard's "interpreting
/// an event stream" does: a leading BOM dropped, CR / LF / CRLF line ends (also split across
/// pieces), comments, the four fields, dispatch on a blank line when the data is not empty.
class Parser {
 public:
  Parser() = default;
  /// A parser that also reads the field `field` (not one of the four) as an event of its own:
  /// its lines are gathered as data lines are, and the event is dispatched with `field` as its
  /// type, as if the block had said "event: <field>" and "data: <value>". For servers that
  /// report a failure on a line of their own ("error: {...}").
  explicit Parser(std::string field) : extra_field_(std::move(field)) {}

  /// Feeds the next piece. Returns an error text when the bytes are not valid UTF-8 (naming the
  /// byte offset in the stream); events dispatched before the bad bytes stay available.
  std::optional<std::string> feed(std::string_view piece);
  /// Takes the next dispatched event, if any.
  bool next(Event& event);
  /// Whether a dispatched event is waiting to be taken.
  bool ready() const { return taken_ < count_; }
  /// Tells the parser the stream has ended: an error text when it stopped inside a UTF-8
  /// sequence. An event not yet dispatched is dropped.
  std::optional<std::string> finish();
  /// The reconnection time from the last valid "retry" field, if any.
  std::optional<std::uint64_t> retry() const { return retry_; }

 private:
  std::optional<std::string> consume(std::string_view bytes);
  std::size_t validate(std::string_view bytes);
  void scan(std::string_view bytes);
  /// False (with error_ set) when the event's data would grow beyond max_line.
  bool take_data_line();
  bool process_line(std::string_view line);
  void dispatch();

  // Stream state: the BOM check, UTF-8 validation across pieces, a line split across pieces.
  bool bom_done_ = false;
  std::string head_;                               // the first bytes while the BOM is undecided
  std::uint64_t offset_ = 0;                       // bytes of the stream validated so far
  int utf8_need_ = 0;                              // continuation bytes still expected
  unsigned char utf8_lo_ = 0x80, utf8_hi_ = 0xbf;  // range of the next continuation byte
  std::uint64_t utf8_start_ = 0;                   // offset of the sequence being completed
  bool after_cr_ = false;    // the last piece ended with CR: a leading LF is its CRLF
  bool in_comment_ = false;  // the line split across pieces is a comment: nothing is kept of it
  std::string line_;
  std::optional<std::string> error_;
  std::string extra_field_;  // the one field read besides the four, if any
  // Event state.
  std::string data_;
  std::string type_;
  std::string last_id_;
  std::optional<std::uint64_t> retry_;
  // Dispatched events: slots [taken_, count_) are waiting; slots are reused.
  std::vector<Event> ready_;
  std::size_t taken_ = 0;
  std::size_t count_ = 0;
};

}  // namespace net::sse
