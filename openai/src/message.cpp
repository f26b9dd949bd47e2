// The server's words in messages. The key is redacted before the text is cut, so that a cut can
// never leave the first part of the key standing.

#include "openai/message.hpp"

#include "net/error.hpp"
#include "openai/redact.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace openai {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string shown_text(std::string_view text, std::string_view key) {
  const std::string whole = redact(text::lossy_utf8(text), key);
  std::string_view shown = trim_end(whole);
  if (shown.size() <= max_shown) return text::without_controls(shown);
  std::size_t cut = max_shown;
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80) --cut;
  return text::without_controls(trim_end(shown.substr(0, cut))) + "…";
}

std::string status_line(unsigned status, std::string_view reason, std::string_view key) {
  std::string out = std::to_string(status);
  out += ' ';
  const std::string phrase = shown_text(reason, key);
  if (phrase.empty())
    out += net::reason_phrase(status);
  else
    out += phrase;
  return out;
}

}  // namespace openai
