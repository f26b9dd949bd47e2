#pragma once
// The one way an answer reaches standard output. A back end hands the sink the answer's text in
// pieces, says when it is about to wait on the network, and ends the answer with success or a
// failure value; the sink decides when bytes are written and how a failure surfaces.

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

class AnswerSink {
 public:
  /// Held text beyond this goes out at once, whatever else is coming.
  static constexpr std::size_t flush_size = 64 * 1024;

  /// A piece of the answer's text, held until the next flush. (Here, not in sink.cpp: it is
  /// called once per streamed record.)
  void add(std::string_view piece) {
    held_ += piece;
    if (held_.size() >= flush_size) flush();
  }
  /// Writes what is held, in one write: call it before waiting on the network again, so that
  /// nothing that has arrived waits for more.
  void flush();
  /// Flushes, then writes `line` and a line feed on standard error; the answer goes on.
  void note(std::string_view line);
  /// A whole answer's last text: written after what is held, then the final line feed.
  void whole(std::string_view text);

  /// The answer is complete: flushes.
  Outcome end();
  /// The answer failed: flushes what is held (the answer so far stays), then a fatal failure
  /// throws Fatal with its message, a reported one gives a command error without a message.
  Outcome end(AnswerFailure failure);

  /// The answer's text goes through `view` (rendered for a terminal) rather than as it came.
  void render_with(render::Renderer* view) { view_ = view; }

 private:
  /// Writes answer text: as it is, or through the view.
  void write(std::string_view text);
  /// The view's last rows, once the answer has ended.
  void close_view();

  std::string held_;
  render::Renderer* view_ = nullptr;
};

}  // namespace brolt
