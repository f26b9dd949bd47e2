#pragma once
// The cast's input text: the words typed after `cast`, and text piped on standard input.

#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace brolt {

/// How reading piped standard input ended.
enum class PipedStatus { none, text, not_utf8, unreadable };
struct PipedInput {
  PipedStatus status = PipedStatus::none;
  std::string text;            ///< the bytes read, when text
  std::size_t invalid_at = 0;  ///< offset of the first byte that is not UTF-8, when not_utf8
  std::error_code error;       ///< the system's reason, when unreadable
};

/// Reads `fd` whole when it is a pipe or a regular file and holds at least one byte; none for a
/// terminal, a character device, a socket, an empty input or a descriptor that is not open.
PipedInput read_piped_input(int fd);

/// The words joined by single spaces; with piped text, the typed words, a blank line and the
/// text, or the text alone when no word was typed.
std::string input_text(const std::vector<std::string>& words, bool words_typed,
                       const std::string& piped);

}  // namespace brolt
