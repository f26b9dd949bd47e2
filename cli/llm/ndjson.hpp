#pragma once
// Cuts newline-delimited records out of the pieces in which a body arrives.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brolt {

/// Joins the pieces of a body and hands out its lines, each without its line feed. A line split
/// across pieces comes out whole once its line feed has arrived; the last line of a body that
/// does not end with a line feed comes out of rest().
class NdjsonCutter {
 public:
  /// Bytes allocated after every line handed out (their content is unspecified), so that a
  /// parser that reads past the end of its input can work on the line in place.
  static constexpr std::size_t padding = 64;

  /// Appends the next piece. Lines handed out before stay valid only until this call.
  void feed(std::string_view piece);
  /// The next complete line, or nothing until more arrives.
  std::optional<std::string_view> next();
  /// At the end of the body: what is left after the last line feed, if anything.
  std::optional<std::string_view> rest();

 private:
  std::string buffer_;     // the bytes [begin_, end_) not yet handed out, then at least `padding`
  std::size_t begin_ = 0;  // start of the first line not handed out
  std::size_t scan_ = 0;   // where the search for the next line feed goes on
  std::size_t end_ = 0;    // end of the bytes received
};

}  // namespace brolt
