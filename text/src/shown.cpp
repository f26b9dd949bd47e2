// Text shown to a person. How it works: the secrets live in one list, replaced whole (copy on
// write) under a lock, so a reader takes the current list with one pointer copy. Each secret is
// kept with its characters; a match at a place tries, character by character, the character's
// own bytes and else the JSON escape that stands there (so "\u0073k-\/x" matches "sk-/x"). Only
// places that hold a byte some secret could begin with (its first byte, or a backslash) are
// tried. Redaction runs before the cut, and stops once the output has passed the bound: what
// lies beyond is never looked at, so a 60 MiB body costs what its first bytes cost.

#include "text/shown.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace text {
namespace {

struct Secret {
  std::string bytes;
  /// Each character: its code point and its bytes in `bytes`.
  struct Char {
    char32_t code;
    std::size_t at, size;
  };
  std::vector<Char> chars;
};

struct Secrets {
  std::vector<Secret> list;  // longest first, so that a longer secret wins over one it holds
  std::array<bool, 256> starts{};
};

std::mutex secrets_lock;
std::shared_ptr<const Secrets> secrets_now = std::make_shared<const Secrets>();

std::shared_ptr<const Secrets> current() {
  const std::lock_guard lock(secrets_lock);
  return secrets_now;
}

/// The characters of `s`, which must be UTF-8.
std::vector<Secret::Char> characters(std::string_view s) {
  std::vector<Secret::Char> out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
    char32_t code = n == 1 ? b : n == 2 ? (b & 0x1f) : n == 3 ? (b & 0x0f) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k)
      code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back({code, i, n});
    i += n;
  }
  return out;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// The four hex digits at `at`, if there are four.
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

struct Escape {
  char32_t code;
  std::size_t size;
};

/// The JSON escape at `at` (a backslash): the character it stands for and its length.
std::optional<Escape> escape_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '\\') return std::nullopt;
  switch (text[at + 1]) {
    case '"':
    case '\\':
    case '/':
      return Escape{static_cast<char32_t>(text[at + 1]), 2};
    case 'b':
      return Escape{'\b', 2};
    case 'f':
      return Escape{'\f', 2};
    case 'n':
      return Escape{'\n', 2};
    case 'r':
      return Escape{'\r', 2};
    case 't':
      return Escape{'\t', 2};
    case 'u':
      break;
    default:
      return std::nullopt;
  }
  const auto high = hex4(text, at + 2);
  if (!high) return std::nullopt;
  if (*high >= 0xd800 && *high <= 0xdbff && at + 8 <= text.size() && text[at + 6] == '\\' &&
      text[at + 7] == 'u') {
    const auto low = hex4(text, at + 8);
    if (low && *low >= 0xdc00 && *low <= 0xdfff)
      return Escape{0x10000 + ((*high - 0xd800) << 10) + (*low - 0xdc00), 12};
  }
  return Escape{*high, 6};
}

/// The length of the occurrence of `secret` at `at`, or 0.
std::size_t match(std::string_view text, std::size_t at, const Secret& secret) {
  std::size_t i = at;
  for (const Secret::Char& c : secret.chars) {
    const std::string_view own(secret.bytes.data() + c.at, c.size);
    const auto escape = escape_at(text, i);
    // A backslash of the secret may stand as itself or as "\\": the escape is tried first.
    if (escape && escape->code == c.code) {
      i += escape->size;
      continue;
    }
    if (text.substr(i).starts_with(own)) {
      i += own.size();
      continue;
    }
    return 0;
  }
  return i - at;
}

/// `text` redacted, stopping once the output holds more than `stop` bytes. `read` is set to how
/// much of `text` was taken.
std::string redact_until(std::string_view text, std::size_t stop, std::size_t& read) {
  const auto secrets = current();
  std::string out;
  std::size_t i = 0;
  if (secrets->list.empty()) {
    read = std::min(text.size(),
                    stop == std::numeric_limits<std::size_t>::max() ? text.size() : stop + 1);
    return std::string(text.substr(0, read));
  }
  std::size_t run = 0;  // start of the bytes not yet copied
  while (i < text.size() && out.size() + (i - run) <= stop) {
    if (!secrets->starts[static_cast<unsigned char>(text[i])]) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    for (const Secret& s : secrets->list)
      if ((length = match(text, i, s)) != 0) break;
    if (length == 0) {
      ++i;
      continue;
    }
    out.append(text.substr(run, i - run));
    out.append(redacted);
    i += length;
    run = i;
  }
  out.append(text.substr(run, i - run));
  read = i;
  return out;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

void keep_secret(std::string_view secret) {
  if (secret.size() < min_secret || !is_valid_utf8(secret)) return;
  const std::lock_guard lock(secrets_lock);
  for (const Secret& known : secrets_now->list)
    if (known.bytes == secret) return;
  auto next = std::make_shared<Secrets>(*secrets_now);
  Secret added{std::string(secret), characters(secret)};
  next->list.insert(std::find_if(next->list.begin(), next->list.end(),
                                 [&](const Secret& s) { return s.bytes.size() < secret.size(); }),
                    std::move(added));
  next->starts[static_cast<unsigned char>(secret.front())] = true;
  next->starts['\\'] = true;
  secrets_now = std::move(next);
}

void forget_secrets() {
  const std::lock_guard lock(secrets_lock);
  secrets_now = std::make_shared<const Secrets>();
}

std::string redact(std::string_view text) {
  std::size_t read = 0;
  return redact_until(text, std::numeric_limits<std::size_t>::max(), read);
}

namespace {

/// screened() of a text of which `taken` is what redact_until() gave and `more` whether
/// anything but white space lies after what it read.
std::string screened_from(const std::string& taken, bool more, std::size_t limit) {
  std::string_view kept = trim_end(taken);
  if (kept.size() <= limit && !more) return std::string(kept);
  std::size_t cut = std::min(limit, kept.size());
  while (cut > 0 && cut < kept.size() && (static_cast<unsigned char>(kept[cut]) & 0xc0) == 0x80)
    --cut;
  std::string out(trim_end(kept.substr(0, cut)));
  out += cut_mark;
  return out;
}

bool any_but_space(std::string_view rest) {
  return std::any_of(rest.begin(), rest.end(), [](char c) { return !is_space(c); });
}

/// Texts up to this size are kept whole by AsItCame: a copy costs less than finding how much
/// of them shown() would read.
constexpr std::size_t keep_whole = 64 * 1024;

}  // namespace

std::string screened(std::string_view text, std::size_t limit) {
  // A little beyond the bound, so that the character at the bound and the white space after it
  // can be seen whole.
  std::size_t read = 0;
  const std::string taken = redact_until(text, limit + 16, read);
  return screened_from(taken, any_but_space(text.substr(read)), limit);
}

std::string shown(std::string_view text, std::size_t limit) {
  // The mark is ours, valid and without a control character: repairing and escaping the whole
  // is the same as doing it before the mark.
  return without_controls(lossy_utf8(screened(text, limit)));
}

void AsItCame::keep_start(std::string_view text) {
  if (text.size() <= keep_whole) {
    head_.assign(text);
    more_ = false;
    return;
  }
  // Exactly what shown() reads of it: redaction over the same start stops at the same byte.
  std::size_t read = 0;
  (void)redact_until(text, max_shown + 16, read);
  head_.assign(text.substr(0, read));
  more_ = any_but_space(text.substr(read));
}

std::string AsItCame::shown(std::string_view now) const {
  if (!kept_) return text::shown(now);
  std::size_t read = 0;
  const std::string taken = redact_until(head_, max_shown + 16, read);
  return without_controls(lossy_utf8(screened_from(
      taken, more_ || any_but_space(std::string_view(head_).substr(read)), max_shown)));
}

void Redactor::feed(std::string_view piece, Out out) {
  if (secret_.empty()) {
    out(piece);
    return;
  }
  if (held_.empty()) {
    pass(piece, out);
    return;
  }
  // What is held is a start of the secret. A secret that begins there ends within the secret's
  // length of the piece's start: only that much is joined to it, and the rest of the piece is
  // passed where it lies.
  const std::size_t reach = secret_.size() - 1;
  if (piece.size() < reach) {
    std::string text = std::move(held_);
    held_.clear();
    text.append(piece);
    pass(text, out);
    return;
  }
  std::string head = std::move(held_);
  held_.clear();
  const std::size_t held = head.size();
  head.append(piece.substr(0, reach));
  const std::size_t at = head.find(secret_);
  if (at == head.npos || at >= held) {
    out(std::string_view(head).substr(0, held));
    pass(piece, out);
    return;
  }
  out(std::string_view(head).substr(0, at));
  out(redacted);
  pass(piece.substr(at + secret_.size() - held), out);
}

void Redactor::finish(Out out) {
  out(held_);
  held_.clear();
}

void Redactor::pass(std::string_view text, Out out) {
  std::size_t from = 0;
  for (auto at = text.find(secret_); at != text.npos; at = text.find(secret_, from)) {
    out(text.substr(from, at - from));
    out(redacted);
    from = at + secret_.size();
  }
  std::string_view rest = text.substr(from);
  // The longest end of `rest` that is a start of the secret (shorter than it): only places that
  // hold the secret's first byte are tried.
  const std::string_view secret = secret_;
  std::size_t at = rest.size() - std::min(rest.size(), secret.size() - 1);
  while (at < rest.size()) {
    const void* first = std::memchr(rest.data() + at, secret.front(), rest.size() - at);
    if (first == nullptr) {
      at = rest.size();
      break;
    }
    at = static_cast<std::size_t>(static_cast<const char*>(first) - rest.data());
    if (secret.starts_with(rest.substr(at))) break;
    ++at;
  }
  out(rest.substr(0, at));
  held_.assign(rest.substr(at));
}

}  // namespace text
