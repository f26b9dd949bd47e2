// The server's words in messages. The secrets are redacted before the text is cut, so that a cut
// can never leave the first part of one standing; the longest secret goes first, so that a secret
// holding a shorter one is replaced whole. A text of any length costs no more than its first
// few kilobytes.

#include "shown.hpp"

#include <algorithm>
#include <vector>

#include "net/error.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace anthropic {
namespace {

constexpr std::string_view redacted = "<redacted>";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string redact(std::string text, std::span<const std::string> secrets) {
  std::vector<std::string_view> order(secrets.begin(), secrets.end());
  std::sort(order.begin(), order.end(),
            [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  for (std::string_view secret : order) {
    if (secret.empty()) continue;
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(secret); at != text.npos; at = text.find(secret, from)) {
      out.append(text, from, at - from);
      out.append(redacted);
      from = at + secret.size();
    }
    if (from == 0) continue;
    out.append(text, from);
    text = std::move(out);
  }
  return text;
}

}  // namespace

std::string shown_text(std::string_view text, std::span<const std::string> secrets) {
  // Only the start of a long text is looked at: enough for max_shown bytes and a secret that
  // begins within them; whether anything but white space was left out decides the mark.
  std::size_t longest = 0;
  for (const std::string& s : secrets) longest = std::max(longest, s.size());
  const std::size_t look = max_shown + longest + 8;
  const bool more =
      text.size() > look && std::any_of(text.begin() + static_cast<std::ptrdiff_t>(look),
                                        text.end(), [](char c) { return !is_space(c); });
  const std::string whole = redact(text::lossy_utf8(text.substr(0, look)), secrets);
  std::string_view shown = trim_end(whole);
  if (shown.size() <= max_shown)
    return more ? text::without_controls(shown) + "…" : text::without_controls(shown);
  std::size_t cut = max_shown;
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80) --cut;
  return text::without_controls(trim_end(shown.substr(0, cut))) + "…";
}

std::string status_line(unsigned status, std::string_view reason,
                        std::span<const std::string> secrets) {
  std::string out = std::to_string(status);
  out += ' ';
  const std::string phrase = shown_text(reason, secrets);
  if (phrase.empty())
    out += net::reason_phrase(status);
  else
    out += phrase;
  return out;
}

}  // namespace anthropic
