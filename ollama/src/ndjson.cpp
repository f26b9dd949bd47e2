// One buffer, reused for the whole body: each piece is appended after what is left of the last
// unfinished line (which is first moved to the front), and the search for line feeds never looks
// at a byte twice, so a record arriving in many small pieces costs no more than one piece.

#include "ollama/ndjson.hpp"

#include <string.h>
#include <algorithm>

#include <cstring>

namespace ollama {

bool NdjsonCutter::feed(std::string_view piece) {
  char* base = buffer_.get();
  if (begin_ > 0) {
    const std::size_t left = end_ - begin_;
    if (left > 0) std::memmove(base, base + begin_, left);
    scan_ -= begin_;
    end_ = left;
    begin_ = 0;
  }
  // The line left unfinished after this piece: what follows its last line feed, or, without
  // one, all that is held (which, once the caller has taken the complete lines, is one line).
  const void* last_lf = piece.empty() ? nullptr : ::memrchr(piece.data(), '\n', piece.size());
  const std::size_t unfinished =
      last_lf ? piece.size() - 1 -
                    static_cast<std::size_t>(static_cast<const char*>(last_lf) - piece.data())
              : end_ - begin_ + piece.size();
  if (unfinished > max_line) return false;
  const std::size_t needed = end_ + piece.size() + padding;
  if (capacity_ < needed) {
    const std::size_t grown = std::max(needed, std::min(capacity_ * 2, max_line + padding));
    auto bigger = std::unique_ptr<char[]>(new char[grown]);
    if (end_ > 0) std::memcpy(bigger.get(), base, end_);
    buffer_ = std::move(bigger);
    capacity_ = grown;
  }
  if (!piece.empty()) std::memcpy(buffer_.get() + end_, piece.data(), piece.size());
  end_ += piece.size();
  return true;
}

std::optional<std::string_view> NdjsonCutter::next() {
  if (scan_ >= end_) return std::nullopt;
  const char* base = buffer_.get();
  const void* lf = std::memchr(base + scan_, '\n', end_ - scan_);
  if (lf == nullptr) {
    scan_ = end_;
    return std::nullopt;
  }
  const std::size_t at = static_cast<const char*>(lf) - base;
  std::string_view line(base + begin_, at - begin_);
  begin_ = scan_ = at + 1;
  return line;
}

std::optional<std::string_view> NdjsonCutter::rest() {
  if (begin_ >= end_) return std::nullopt;
  std::string_view line(buffer_.get() + begin_, end_ - begin_);
  begin_ = scan_ = end_;
  return line;
}

std::size_t next_value(std::string_view& line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r' ||
                           line.front() == '\n'))
    line.remove_prefix(1);
  if (line.empty() || (line.front() != '{' && line.front() != '[')) return line.size();
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return line.size();
}

}  // namespace ollama
