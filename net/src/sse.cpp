// The event-stream parser. How it works: the first bytes are held until it is clear whether the
// stream opens with a UTF-8 BOM (dropped once). Every piece is then checked as UTF-8: its bulk by
// one vector check, its end (or all of it, when the bulk is bad or a sequence is unfinished) by a
// small state machine that carries an unfinished sequence over to the next piece; only the valid
// bytes go on to the line scanner. Lines end at CR, LF or CRLF; a CR that ends one piece and an LF
// that opens the next are one line end. A line that is complete within a piece is read in place;
// only a line split across pieces is gathered in `line_` (up to max_line; a comment is not kept).
// Dispatched events go to reused slots, so a steady stream allocates nothing per event once the
// buffers have grown.

#include "net/sse.hpp"

#include <algorithm>
#include <cstring>

#include "text/utf8.hpp"

namespace net::sse {

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

// Makes room in `s` for `more` bytes, doubling while it is small. Past 1 MiB the room for the
// whole bound is taken at once: such a block is mapped on its own and its pages cost memory only
// once written. Growing step by step near the bound costs a second copy: a reserve a little above
// the capacity is doubled by the string itself, so a line of 16 MiB less a few KiB became a block
// of 32 MiB holding a copy while the old block was still held.
void reserve_within(std::string& s, std::size_t more, std::size_t limit) {
  constexpr std::size_t large = 1 << 20;
  const std::size_t needed = s.size() + more;
  if (needed <= s.capacity()) return;
  if (needed > large) {
    s.reserve(std::max(needed, limit));
    return;
  }
  s.reserve(std::max(needed, std::min(2 * s.capacity(), limit)));
}

std::string utf8_error(std::uint64_t offset) {
  return "invalid UTF-8 in the event stream at byte offset " + std::to_string(offset);
}

}  // namespace

std::optional<std::string> Parser::feed(std::string_view piece) {
  if (error_) return error_;
  while (!bom_done_ && !piece.empty()) {
    head_ += piece.front();
    piece.remove_prefix(1);
    if (head_ == bom) {
      bom_done_ = true;
      offset_ = bom.size();
      head_.clear();
    } else if (bom.substr(0, head_.size()) != head_) {
      bom_done_ = true;
      std::string head = std::move(head_);
      head_.clear();
      if (auto e = consume(head)) return e;
    }
  }
  if (!bom_done_) return std::nullopt;
  return consume(piece);
}

std::optional<std::string> Parser::finish() {
  if (!bom_done_) {
    bom_done_ = true;
    std::string head = std::move(head_);
    head_.clear();
    if (auto e = consume(head)) return e;
  }
  if (error_) return error_;
  if (utf8_need_ > 0) error_ = utf8_error(utf8_start_);
  return error_;
}

bool Parser::next(Event& event) {
  if (taken_ == count_) return false;
  // Field by field, and the type and id (nearly always the same as the last event's) only when
  // they differ: a swap of the whole event would move every string three times.
  Event& slot = ready_[taken_++];
  if (event.type != slot.type) event.type.swap(slot.type);
  event.data.swap(slot.data);
  if (event.id != slot.id) event.id.swap(slot.id);
  event.retry = slot.retry;
  return true;
}

std::optional<std::string> Parser::consume(std::string_view bytes) {
  std::size_t valid = validate(bytes);
  scan(bytes.substr(0, valid));
  return error_;
}

std::size_t Parser::validate(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t from = 0;
  if (utf8_need_ == 0 && n >= 64) {
    // The bulk in one vector check, up to a sequence the piece may leave unfinished (the last
    // character, when it is not ASCII); the state machine below takes the rest, or finds where
    // the bulk went wrong.
    std::size_t cut = n;
    for (std::size_t back = 1; back <= 4; ++back) {
      const unsigned char b = p[n - back];
      if ((b & 0xc0) == 0x80) continue;
      if (b >= 0xc0) cut = n - back;
      break;
    }
    if (text::is_valid_utf8(bytes.substr(0, cut))) from = cut;
  }
  for (std::size_t i = from; i < n; ++i) {
    if (utf8_need_ == 0) {
      // Plain ASCII, the usual case, is passed over sixteen, then eight bytes at a time.
      while (n - i >= 16) {
        std::uint64_t words[2];
        std::memcpy(words, p + i, sizeof words);
        if ((words[0] | words[1]) & 0x8080808080808080u) break;
        i += 16;
      }
      while (n - i >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, sizeof word);
        if (word & 0x8080808080808080u) break;
        i += 8;
      }
      if (i == n) break;
    }
    const unsigned char b = p[i];
    if (utf8_need_ > 0) {
      if (b < utf8_lo_ || b > utf8_hi_) {
        error_ = utf8_error(utf8_start_);
        return i;
      }
      utf8_lo_ = 0x80;
      utf8_hi_ = 0xbf;
      --utf8_need_;
      continue;
    }
    if (b < 0x80) continue;
    utf8_start_ = offset_ + i;
    utf8_lo_ = 0x80;
    utf8_hi_ = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
      utf8_need_ = 1;
    } else if (b >= 0xe0 && b <= 0xef) {
      utf8_need_ = 2;
      if (b == 0xe0) utf8_lo_ = 0xa0;  // no overlong forms
      if (b == 0xed) utf8_hi_ = 0x9f;  // no surrogates
    } else if (b >= 0xf0 && b <= 0xf4) {
      utf8_need_ = 3;
      if (b == 0xf0) utf8_lo_ = 0x90;
      if (b == 0xf4) utf8_hi_ = 0x8f;  // nothing above U+10FFFF
    } else {
      error_ = utf8_error(utf8_start_);
      return i;
    }
  }
  offset_ += n;
  return n;
}

void Parser::scan(std::string_view bytes) {
  // (error_ may already hold a UTF-8 error for the bytes after these: they are still read.)
  bool overflow = false;
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  if (after_cr_ && n > 0) {
    after_cr_ = false;
    if (p[0] == '\n') i = 1;
  }
  while (i < n) {
    // The line ends at the first CR or LF: the first LF bounds the search for a CR.
    const void* lf = std::memchr(p + i, '\n', n - i);
    std::size_t j = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : n;
    if (j > i) {
      if (const void* cr = std::memchr(p + i, '\r', j - i))
        j = static_cast<std::size_t>(static_cast<const char*>(cr) - p);
    }
    if (j == n) {
      if (line_.empty() && p[i] == ':') in_comment_ = true;
      if (in_comment_) return;
      if (line_.size() + (n - i) > max_line) {
        error_ = "event-stream line longer than " + text::size_words(max_line);
        return;
      }
      reserve_within(line_, n - i, max_line);
      line_.append(p + i, n - i);
      return;
    }
    if (in_comment_) {
      in_comment_ = false;
    } else if (line_.empty()) {
      overflow = !process_line(std::string_view(p + i, j - i));
    } else if (line_.size() + (j - i) > max_line) {
      error_ = "event-stream line longer than " + text::size_words(max_line);
      return;
    } else {
      line_.append(p + i, j - i);
      if (!take_data_line()) overflow = !process_line(line_);
      line_.clear();
    }
    if (overflow) return;
    if (p[j] == '\r') {
      if (j + 1 == n) {
        after_cr_ = true;
      } else if (p[j + 1] == '\n') {
        ++j;
      }
    }
    i = j + 1;
  }
}

// A gathered line that is the first data line of an event becomes the event's data where it
// lies (its field name cut off in place) instead of being copied: a record near the bound is
// then held once, not twice.
bool Parser::take_data_line() {
  if (!data_.empty() || line_.size() < 5 || line_.compare(0, 5, "data:") != 0) return false;
  if (!extra_field_.empty() && extra_field_ == "data") return false;
  const std::size_t skip = line_.size() > 5 && line_[5] == ' ' ? 6 : 5;
  if (line_.size() - skip + 1 > max_line) return false;  // process_line words the error
  line_.erase(0, skip);
  line_ += '\n';
  data_.swap(line_);
  return true;
}

bool Parser::process_line(std::string_view line) {
  if (line.empty()) {
    dispatch();
    return true;
  }
  if (line.front() == ':') return true;  // a comment
  std::string_view field = line;
  std::string_view value;
  if (auto colon = line.find(':'); colon != line.npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  const bool extra = !extra_field_.empty() && field == extra_field_;
  if (extra) type_.assign(extra_field_);
  if (field == "data" || extra) {
    if (data_.size() + value.size() + 1 > max_line) {
      error_ = "event data longer than " + text::size_words(max_line);
      return false;
    }
    reserve_within(data_, value.size() + 1, max_line);
    data_.append(value);
    data_ += '\n';
  } else if (field == "event") {
    type_.assign(value);
  } else if (field == "id") {
    if (value.find('\0') == value.npos) last_id_.assign(value);
  } else if (field == "retry") {
    if (value.empty()) return true;
    std::uint64_t ms = 0;
    for (char c : value) {
      if (c < '0' || c > '9') return true;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (ms > (UINT64_MAX - digit) / 10) return true;  // too big to be a time: ignored
      ms = ms * 10 + digit;
    }
    retry_ = ms;
  }
  return true;
}

void Parser::dispatch() {
  if (data_.empty()) {
    type_.clear();
    return;
  }
  data_.pop_back();  // the last LF
  if (taken_ == count_) taken_ = count_ = 0;
  if (count_ == ready_.size()) ready_.emplace_back();
  Event& event = ready_[count_++];
  const std::string_view type = type_.empty() ? std::string_view("message") : type_;
  if (event.type != type) event.type.assign(type);
  event.data.swap(data_);
  data_.clear();
  if (event.id != last_id_) event.id.assign(last_id_);
  event.retry = retry_;
  type_.clear();
}

}  // namespace net::sse
