#pragma once
// The one way an answer reaches standard output. A back end hands the sink the answer's text in
// pieces, says when it is about to wait on the network, and ends the answer with what it saw of
// its protocol's end marker, or with a failure value; the sink decides when bytes are written,
// whether an answer is complete, and how a failure surfaces.

#include <cstddef>
#include <string>
#include <string_view>

#include "outcome.hpp"

namespace render {
class Renderer;
}

namespace brolt {

/// How an answer failed.
struct AnswerFailure {
  enum class Kind {
    fatal,     ///< `message` goes to standard error and the program ends as on a fatal error
    reported,  ///< already told on standard error: the cast ends as a command error, no message
  };
  Kind kind = Kind::fatal;
  std::string message;
};

/// How an answer's body ended, as its back end saw it. Every protocol marks the end of a complete
/// answer (a record with "done": true, "[DONE]", a finish_reason, a whole body read): a body that
/// ends without its marker was cut short on the way, whatever it held.
struct Ending {
  std::string_view back_end;  ///< names the failure: "<back_end> error: ..."
  std::string_view marker;    ///< what marks the end: "a record with \"done\": true"
  bool seen = false;          ///< whether the marker arrived
};

class AnswerSink {
 public:
  /// Held text beyond this goes out at once, whatever else is coming.
  static constexpr std::size_t flush_size = 64 * 1024;

  /// A piece of the answer's text, held until the next flush. `piece` is read before add()
  /// returns and not kept: a back end may hand a view into the buffer it read the record in.
  /// (Here, not in sink.cpp: it is called once per streamed record.)
  void add(std::string_view piece) {
    if (held_.size() + piece.size() < flush_size) {
      held_ += piece;
      return;
    }
    add_long(piece);
  }
  /// Writes what is held, in one write: call it before waiting on the network again, so that
  /// nothing that has arrived waits for more.
  void flush();
  /// Flushes, then writes `line` and a line feed on standard error; the answer goes on.
  void note(std::string_view line);
  /// A whole answer's last text: written after what is held, then the final line feed.
  void whole(std::string_view text);

  /// The body has ended: flushes, then the verdict. The marker seen: complete, success. Not seen:
  /// cut short, a fatal failure "<back_end> error: the answer was cut short: the stream ended
  /// before <marker>" ("the body ended" for a whole answer); the text already written stays.
  Outcome end(const Ending& ending);
  /// The answer failed: flushes what is held (the answer so far stays), then a fatal failure
  /// throws Fatal with its message, a reported one gives a command error without a message.
  Outcome end(AnswerFailure failure);

  /// The answer's text goes through `view` (rendered for a terminal) rather than as it came.
  void render_with(render::Renderer* view) { view_ = view; }
  /// Whether the answer is streamed (the default) or asked for whole: the words of a cut answer.
  void streamed(bool stream) { stream_ = stream; }

 private:
  /// A piece that takes what is held to flush_size or beyond: a long piece is written from
  /// where it lies rather than held again.
  void add_long(std::string_view piece);
  /// Writes answer text: as it is, or through the view.
  void write(std::string_view text);
  /// The view's last rows, once the answer has ended.
  void close_view();

  std::string held_;
  render::Renderer* view_ = nullptr;
  bool stream_ = true;
};

}  // namespace brolt
