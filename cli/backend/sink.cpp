// The answer sink. Text is held in one buffer and written by out::write, which writes every byte
// or throws Fatal (a closed reader, a full device). A back end flushes before each network wait,
// so the texts one network read completed go out in one write; a long run of text is written as
// soon as it passes flush_size, so that memory stays bounded when the network is faster than the
// reader. Nothing here throws for an answer's own failure but a fatal one, which ends the program
// as every fatal error does. The verdict on an answer is given here, once for every back end: an
// adapter says whether its protocol's end marker arrived, and a body that ended without it is
// an answer cut short, never a success.

#include "backend/sink.hpp"

#include <render/renderer.hpp>

#include "fatal.hpp"
#include "output.hpp"
#include "text/quote.hpp"

namespace brolt {

void AnswerSink::write(std::string_view text) {
  if (!view_) {
    out::write(text);
    return;
  }
  std::string shown;
  view_->feed(text, shown);
  out::write(shown);
}

void AnswerSink::close_view() {
  if (!view_) return;
  std::string shown;
  view_->finish(shown);
  view_ = nullptr;
  out::write(shown);
}

void AnswerSink::flush() {
  if (held_.empty()) return;
  write(held_);
  held_.clear();
}

void AnswerSink::add_long(std::string_view piece) {
  if (piece.size() < flush_size) {
    held_ += piece;
    flush();
    return;
  }
  // A record of many MiB would otherwise be in memory twice: where the back end read it, and
  // here.
  flush();
  write(piece);
}

void AnswerSink::note(std::string_view line) {
  flush();
  if (view_) {
    std::string shown;
    view_->pause(shown);
    out::write(shown);
  }
  std::string text(line);
  text += '\n';
  out::error(text);
}

void AnswerSink::whole(std::string_view text) {
  if (view_) {
    // What came before the answer (a back end's own lines) is not Markdown: shown as it is, on
    // lines of its own.
    if (!held_.empty()) {
      std::string before = text::without_controls(held_);
      if (before.back() != '\n') before += '\n';
      held_.clear();
      out::write(before);
    }
    write(text);
    close_view();
    return;
  }
  flush();
  // Written from where it lies: a whole answer may be large.
  out::write(text);
  out::write("\n");
}

Outcome AnswerSink::end(const Ending& ending) {
  flush();
  close_view();
  if (ending.seen) return Outcome{};
  std::string message(ending.back_end);
  message += " error: the answer was cut short: the ";
  message += stream_ ? "stream" : "body";
  message += " ended before ";
  message += ending.marker;
  throw Fatal(std::move(message));
}

Outcome AnswerSink::end(AnswerFailure failure) {
  flush();
  close_view();
  if (failure.kind == AnswerFailure::Kind::fatal) throw Fatal(std::move(failure.message));
  return CommandError{};
}

}  // namespace brolt
