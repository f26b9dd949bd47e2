// The streamed body's reader. How it works: pieces go to the event-stream parser, which also
// reads the "error" field of older servers as an event of type "error". next() takes the events
// the parser has dispatched, one at a time, reading each message event as a chunk; the texts go
// through the redactor to the caller as views of the event's data, where the chunk reader left
// them: a long chunk is held once, in the parser's buffer. The parser's own failures (bad UTF-8, a
// line too long) are raised only after the events it dispatched before them.

#include "openai/events.hpp"

#include <algorithm>
#include <utility>

#include "openai/reply.hpp"
#include "text/shown.hpp"

namespace openai {
namespace {

/// The most of the refusal text kept: far more than a message shows (max_shown).
constexpr std::size_t max_refusal = 64 * 1024;

}  // namespace

EventReader::EventReader(std::string key) : parser_("error"), redactor_(key) {
  text::keep_secret(key);
}

void EventReader::feed(std::string_view piece) {
  if (parse_error_ || last_) return;
  parse_error_ = parser_.feed(piece);
}

void EventReader::end() {
  if (ended_) return;
  ended_ = true;
  if (!parse_error_) parse_error_ = parser_.finish();
}

Step EventReader::finish(text::Out text, Step step) {
  redactor_.finish(text);
  if (step.kind == Step::Kind::done && !refusal_.empty())
    step = Step{Step::Kind::failed, {}, Error{Error::Kind::refusal, text::shown(refusal_)}};
  else if (step.kind == Step::Kind::done && !texted_)
    step = Step{Step::Kind::failed,
                {},
                Error{Error::Kind::answer,
                      "the answer holds no text: choices[0].delta.content is null or missing in "
                      "every chunk"}};
  last_ = step;
  return step;
}

Step EventReader::failed(text::Out text, Error::Kind kind, std::string message) {
  return finish(text, Step{Step::Kind::failed, {}, Error{kind, std::move(message)}});
}

Step EventReader::next(text::Out text) {
  if (last_) return *last_;
  while (parser_.next(event_)) {
    ++events_;
    if (event_.type == "error") {
      const auto message = error_message(event_.data);
      return failed(text, Error::Kind::server,
                    text::shown(message ? std::string_view(*message) : event_.data));
    }
    if (event_.type != "message") continue;  // no other type carries the answer
    if (event_.data == "[DONE]") return finish(text, Step{Step::Kind::done, {}, {}});
    // The reader unescapes the data where it lies; a note shows it as it came.
    as_it_came_.keep(event_.data);
    chunks_.read(event_.data, chunk_);
    switch (chunk_.kind) {
      case Chunk::Kind::chunk:
        redactor_.feed(chunk_.content, text);
        texted_ = texted_ || chunk_.has_content;
        // Only the start of a refusal is ever shown: what is kept of it is bounded.
        refusal_.append(
            chunk_.refusal.substr(0, max_refusal - std::min(max_refusal, refusal_.size())));
        if (chunk_.finished) finished_ = true;
        break;
      case Chunk::Kind::error:
        return failed(
            text, Error::Kind::server,
            chunk_.message.empty() ? as_it_came_.shown(event_.data) : text::shown(chunk_.message));
      case Chunk::Kind::unreadable:
        return Step{Step::Kind::note,
                    "OpenAI warning: skipped chunk " + std::to_string(events_) + " (" +
                        chunk_.message + "): " + as_it_came_.shown(event_.data),
                    {}};
    }
  }
  if (parse_error_) return failed(text, Error::Kind::transport, *parse_error_);
  if (!ended_) return Step{Step::Kind::more, {}, {}};
  if (finished_) return finish(text, Step{Step::Kind::done, {}, {}});
  // Cut short, an answer or a refusal alike.
  redactor_.finish(text);
  last_ = Step{Step::Kind::done, {}, {}, false};
  return *last_;
}

}  // namespace openai
