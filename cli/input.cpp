// Piped input. Only a pipe or a regular file counts as piped text: a terminal means nobody is
// piping anything, and character devices (/dev/null above all) and sockets are what daemons,
// cron jobs and service managers hand their children, so they are left alone. The text is read
// whole before anything is sent (the back ends take one input text) and must be UTF-8, like
// every text that goes on the wire.

#include "input.hpp"

#include <sys/stat.h>

#include <utility>

#include "descriptor.hpp"
#include "text/utf8.hpp"

namespace brolt {

PipedInput read_piped_input(int fd) {
  PipedInput input;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode))) return input;
  WholeRead read = read_whole(fd);
  if (read.error) {
    input.status = PipedStatus::unreadable;
    input.error = read.error;
    return input;
  }
  input.text = std::move(read.bytes);
  if (input.text.empty()) return input;
  if (const auto bad = text::first_invalid_utf8(input.text)) {
    input.status = PipedStatus::not_utf8;
    input.invalid_at = *bad;
    input.text.clear();
    return input;
  }
  input.status = PipedStatus::text;
  return input;
}

std::string input_text(const std::vector<std::string>& words, bool words_typed,
                       const std::string& piped) {
  if (!piped.empty() && !words_typed) return piped;
  std::string input;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i != 0) input += ' ';
    input += words[i];
  }
  if (!piped.empty()) input += "\n\n" + piped;
  return input;
}

}  // namespace brolt
