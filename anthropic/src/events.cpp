// The streamed body's reader. How it works: pieces go to the event-stream parser; next() takes the
// events it has dispatched, one at a time, and looks only at their "event" field until it meets
// one of the four types that matter. Their data is read by one pass of text/'s pull reader through
// its strict record reader, in place (what a note needs of the event as it came is kept aside
// first, text::AsItCame), into views of the event's data: a text delta is handed to the caller
// from where it lies, so that a long event is held once, and a steady stream allocates nothing
// per event once the buffers have grown to the largest event. The parser's own failures (bad UTF-8,
// a line too long) are raised only after the events it dispatched before them.

#include "anthropic/events.hpp"

#include <utility>

#include "json.hpp"
#include "text/shown.hpp"

namespace anthropic {

using text::json::Cursor;

namespace {

// content_block_delta and message_delta: {"type": …, "index": …, "delta": {…}, "usage": …}.
constexpr text::json::Record<1> event_shape{{"delta"}, {true}};
constexpr text::json::Record<2> text_delta_shape{{"type", "text"}, {true, false}};
constexpr text::json::Record<1> message_delta_shape{{"stop_reason"}, {false}};
// error: {"type": "error", "error": {"type": …, "message": …}}.
constexpr text::json::Record<1> error_event_shape{{"error"}, {true}};

}  // namespace

struct EventReader::Data {
  text::AsItCame as_it_came;  // what a note shows of the event
  text::json::RecordReader records;
  std::string why;  // the first fault's words

  /// A cursor over `data`, which it may change where it lies.
  Cursor open(std::string& data) {
    why.clear();
    as_it_came.keep(data);
    return Cursor(data.data(), data.size());
  }

  /// Ends the read of a record at the root: its fault in words, or text after it.
  bool close(Cursor& doc, const text::json::Fault& fault) {
    if (fault) {
      if (why.empty()) why = json::document_fault_text(doc, fault);
      return false;
    }
    if (!doc.at_end()) {
      why = "text after the JSON value";
      return false;
    }
    return true;
  }

  /// A content_block_delta: its text, when the delta is a text delta, goes into `text`.
  bool text_delta(std::string& data, std::optional<std::string_view>& text) {
    text.reset();
    Cursor doc = open(data);
    const auto read_delta = [&](std::size_t, Cursor& v) {
      std::string_view type;
      std::optional<std::string_view> delta_text;
      bool text_is_string = true;
      const auto fault = records.read(v, text_delta_shape, [&](std::size_t i, Cursor& m) {
        if (i == 0) {
          if (m.string(type)) return true;
          if (!m.failed()) why = "delta.type is not a string";
          return false;
        }
        // Only a text delta's "text" must be a string; the type may come after it. A value of
        // another type is left to the record reader, which checks it as it passes over it.
        std::string_view s;
        if (m.string(s))
          delta_text = s;
        else
          text_is_string = false;
        return !m.failed();
      });
      if (fault) {
        if (why.empty()) why = json::fault_text(fault, "delta");
        return false;
      }
      if (type != "text_delta") return true;
      if (!text_is_string) {
        why = "delta.text is not a string";
        return false;
      }
      if (!delta_text) {
        why = "the member \"text\" is missing in delta";
        return false;
      }
      text = delta_text;
      return true;
    };
    if (close(doc, records.read(doc, event_shape, read_delta))) return true;
    text.reset();
    return false;
  }

  /// A message_delta: its stop reason, when it gives one, goes into `reason`.
  bool message_delta(std::string& data, std::optional<std::string>& reason) {
    Cursor doc = open(data);
    std::optional<std::string_view> found;
    bool given = false;
    const auto read_delta = [&](std::size_t, Cursor& v) {
      const auto fault = records.read(v, message_delta_shape, [&](std::size_t, Cursor& m) {
        given = true;
        if (json::nullable_string(m, found)) return true;
        if (!m.failed()) why = "delta.stop_reason is not a string or null";
        return false;
      });
      if (fault && why.empty()) why = json::fault_text(fault, "delta");
      return !fault;
    };
    if (!close(doc, records.read(doc, event_shape, read_delta))) return false;
    if (given && found) reason.emplace(*found);
    return true;
  }

  /// An error event: the server's words, shown safely.
  std::string error(std::string& data) {
    json::ErrorObject report;
    Cursor doc = open(data);
    const auto fault = records.read(doc, error_event_shape, [&](std::size_t, Cursor& v) {
      return json::read_error_object(records, v, report, why);
    });
    if (close(doc, fault) && (report.type || report.message)) return json::report_text(report);
    const std::string shown = as_it_came.shown(data);
    return shown.empty() ? "the server reported an error without a message" : shown;
  }
};

EventReader::EventReader(std::vector<std::string> secrets) : data_(std::make_unique<Data>()) {
  for (const std::string& secret : secrets) text::keep_secret(secret);
}
EventReader::EventReader(EventReader&&) noexcept = default;
EventReader& EventReader::operator=(EventReader&&) noexcept = default;
EventReader::~EventReader() = default;

void EventReader::feed(std::string_view piece) {
  if (parse_error_ || last_) return;
  parse_error_ = parser_.feed(piece);
}

void EventReader::finish() {
  if (ended_) return;
  ended_ = true;
  if (!parse_error_) parse_error_ = parser_.finish();
}

Step EventReader::finish_with(Step step) {
  last_ = step;
  return step;
}

Step EventReader::note(std::string why) {
  return Step{Step::Kind::note,
              "Anthropic warning: skipped event " + std::to_string(events_) + " (" + event_.type +
                  ", " + why + "): " + data_->as_it_came.shown(event_.data),
              {}};
}

Step EventReader::next(text::Out text) {
  if (last_) return *last_;
  Data& d = *data_;
  while (parser_.next(event_)) {
    ++events_;
    const std::string_view type = event_.type;
    if (type == "content_block_delta") {
      std::optional<std::string_view> delta;
      if (!d.text_delta(event_.data, delta)) return note(d.why);
      if (delta) text(*delta);
    } else if (type == "message_delta") {
      if (!d.message_delta(event_.data, stop_reason_)) return note(d.why);
    } else if (type == "message_stop") {
      end_seen_ = true;
      return finish_with(Step{Step::Kind::end, {}, {}});
    } else if (type == "error") {
      return finish_with(
          Step{Step::Kind::failed, {}, Error{Error::Kind::server, d.error(event_.data)}});
    }
  }
  if (parse_error_)
    return finish_with(Step{Step::Kind::failed, {}, Error{Error::Kind::stream, *parse_error_}});
  if (!ended_) return Step{Step::Kind::more, {}, {}};
  return finish_with(Step{Step::Kind::end, {}, {}});
}

}  // namespace anthropic
