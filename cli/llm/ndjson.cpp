// One buffer, reused for the whole body: each piece is appended after what is left of the last
// unfinished line (which is first moved to the front), and the search for line feeds never looks
// at a byte twice, so a record arriving in many small pieces costs no more than one piece.

#include "llm/ndjson.hpp"

#include <algorithm>
#include <cstring>

namespace brolt {

void NdjsonCutter::feed(std::string_view piece) {
  if (begin_ > 0) {
    const std::size_t left = end_ - begin_;
    if (left > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, left);
    scan_ -= begin_;
    end_ = left;
    begin_ = 0;
  }
  const std::size_t needed = end_ + piece.size() + padding;
  if (buffer_.size() < needed) buffer_.resize(std::max(needed, buffer_.size() * 2));
  if (!piece.empty()) std::memcpy(buffer_.data() + end_, piece.data(), piece.size());
  end_ += piece.size();
}

std::optional<std::string_view> NdjsonCutter::next() {
  if (scan_ >= end_) return std::nullopt;
  const char* base = buffer_.data();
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
  std::string_view line(buffer_.data() + begin_, end_ - begin_);
  begin_ = scan_ = end_;
  return line;
}

}  // namespace brolt
