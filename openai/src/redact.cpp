// Redaction. How it works: whole occurrences of the key are replaced as they are found; what is
// left at the end of a piece is held back only as far as it matches the start of the key (at
// most the key's length less one byte), so a piece that cannot begin the key is passed on whole
// and a text without a key costs one append.

#include "openai/redact.hpp"

#include <algorithm>
#include <cstring>

namespace openai {

std::string redact(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (auto at = text.find(key); at != text.npos; at = text.find(key, from)) {
    out.append(text.substr(from, at - from));
    out.append(redacted);
    from = at + key.size();
  }
  out.append(text.substr(from));
  return out;
}

void Redactor::feed(std::string_view piece, std::string& out) {
  if (key_.empty()) {
    out.append(piece);
    return;
  }
  if (held_.empty()) {
    pass(piece, out);
    return;
  }
  std::string text = std::move(held_);
  held_.clear();
  text.append(piece);
  pass(text, out);
}

void Redactor::finish(std::string& out) {
  out.append(held_);
  held_.clear();
}

void Redactor::pass(std::string_view text, std::string& out) {
  std::size_t from = 0;
  for (auto at = text.find(key_); at != text.npos; at = text.find(key_, from)) {
    out.append(text.substr(from, at - from));
    out.append(redacted);
    from = at + key_.size();
  }
  std::string_view rest = text.substr(from);
  // The longest end of `rest` that is a start of the key (shorter than the key): only places
  // that hold the key's first byte are tried.
  const std::string_view key = key_;
  std::size_t at = rest.size() - std::min(rest.size(), key.size() - 1);
  while (at < rest.size()) {
    const void* first = std::memchr(rest.data() + at, key.front(), rest.size() - at);
    if (first == nullptr) {
      at = rest.size();
      break;
    }
    at = static_cast<std::size_t>(static_cast<const char*>(first) - rest.data());
    if (key.starts_with(rest.substr(at))) break;
    ++at;
  }
  out.append(rest.substr(0, at));
  held_.assign(rest.substr(at));
}

}  // namespace openai
