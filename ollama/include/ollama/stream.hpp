#pragma once
// The body of a streamed generate request, read as it arrives: pieces are cut into lines, each
// line into the values it holds (records may follow one another with or without white space), and
// each record's text is handed on. Anything that is not an object or an array stands for the rest
// of its line: it is dropped, and reading goes on at the next line feed. Unreadable records are
// skipped; the server's error report ends the stream. The stream notes whether the record that
// ends a complete answer ("done": true) has arrived; what that means is the caller's to say.

#include <cstring>
#include <string>
#include <string_view>

#include "ollama/ndjson.hpp"
#include "ollama/reply.hpp"

namespace ollama {

class AnswerStream {
 public:
  enum class Status {
    more,      ///< read; more may come
    too_long,  ///< a record longer than NdjsonCutter::max_line: nothing of the piece was read
    error,     ///< the server's error report (message()); the texts before it were handed on
  };

  /// Takes the next piece of the body and hands `text(std::string_view)` the texts of the
  /// records it completes, in order.
  template <class Text>
  Status feed(std::string_view piece, Text&& text) {
    if (!cutter_.feed(piece)) return Status::too_long;
    while (auto line = cutter_.next())
      if (!take_line(*line, text)) return Status::error;
    return Status::more;
  }
  /// At the end of the body: the records of the last line, which has no line feed.
  template <class Text>
  Status finish(Text&& text) {
    if (auto line = cutter_.rest())
      if (!take_line(*line, text)) return Status::error;
    return Status::more;
  }
  /// After `error`: the server's message.
  const std::string& message() const { return reader_.message(); }
  /// Whether a readable record with "done": true has arrived: the end of a complete answer.
  bool done() const { return done_; }

 private:
  template <class Text>
  bool take_line(std::string_view line, Text& text) {
    // The line lies in the cutter's buffer, which is ours until the next feed: its records are
    // read there, their strings unescaped in place. A line without a backslash is never
    // rewritten: its first record is read straight from the line, which tells where it ends,
    // and only a value that is not JSON through its end is cut out of it first (next_value).
    // Any other line is cut first, as the reading may rewrite what a cut would look at.
    const bool plain = std::memchr(line.data(), '\\', line.size()) == nullptr;
    for (;;) {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t' ||
                               line.front() == '\r' || line.front() == '\n'))
        line.remove_prefix(1);
      if (line.empty()) return true;
      char* const at = const_cast<char*>(line.data());
      std::size_t length = 0;
      ReplyStatus status = ReplyStatus::unreadable;
      if (plain && line.front() == '{')
        status = reader_.read_first(at, line.size(), reply_, length);
      if (length == 0) {
        length = next_value(line);
        status = reader_.read_in_place(at, length, reply_);
      }
      switch (status) {
        case ReplyStatus::readable:
          text(reply_.response);
          done_ = done_ || reply_.done;
          break;
        case ReplyStatus::unreadable:
          break;
        case ReplyStatus::error:
          return false;
      }
      line.remove_prefix(length);
    }
  }

  NdjsonCutter cutter_;
  ReplyReader reader_;
  Reply reply_;
  bool done_ = false;
};

}  // namespace ollama
