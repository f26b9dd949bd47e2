#pragma once
// Cuts newline-delimited records out of the pieces in which a body arrives.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "text/size.hpp"

namespace ollama {

/// Joins the pieces of a body and hands out its lines, each without its line feed. A line split
/// across pieces comes out whole once its line feed has arrived; the last line of a body that
/// does not end with a line feed comes out of rest().
class NdjsonCutter {
 public:
  /// Bytes allocated after every line handed out (their content is unspecified), so that a
  /// parser that reads past the end of its input can work on the line in place.
  static constexpr std::size_t padding = 64;
  /// The longest record (a line, without its line feed) that is gathered.
  static constexpr std::size_t max_line = text::max_record;

  /// Appends the next piece. Lines handed out before stay valid only until this call. False,
  /// and nothing appended, when the unfinished line would grow beyond max_line: take the lines
  /// that are complete with next() before feeding again, and a false means the line is too long.
  bool feed(std::string_view piece);
  /// The next complete line, or nothing until more arrives.
  std::optional<std::string_view> next();
  /// At the end of the body: what is left after the last line feed, if anything.
  std::optional<std::string_view> rest();

 private:
  // The bytes [begin_, end_) not yet handed out, then at least `padding`. Not a std::string: a
  // larger buffer is filled only as bytes arrive, so memory follows what is held.
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;  // start of the first line not handed out
  std::size_t scan_ = 0;   // where the search for the next line feed goes on
  std::size_t end_ = 0;    // end of the bytes received
};

/// Cuts the next value out of a line that may hold several in a row, with or without white
/// space between them: drops the white space before it from `line` and gives the length of the
/// JSON object or array that starts there (strings and their escapes passed over). Anything else
/// (a value that never closes, text that is not an object or an array) runs to the end of the
/// line: the line's remaining garbage is one value, and reading resumes at the next line.
std::size_t next_value(std::string_view& line);

}  // namespace ollama
