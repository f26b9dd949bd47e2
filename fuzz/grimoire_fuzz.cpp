// The grimoire readers on any bytes: the front-matter reader and its rendering, the prompt split
// and the quoted form. Beyond not crashing: the reader's values are trimmed, tags are non-empty
// and hold no comma, valid UTF-8 in gives valid UTF-8 out; the prompt pair are trimmed pieces of
// the text, trimmed as text::trim trims; the quoted form is printable, valid UTF-8, and reads
// back (undoing each escape) to exactly the bytes it was made from.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/prompt.hpp"
#include "grimoire/document.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // the quoted form writes lower-case hex only
}

/// The bytes a quoted form stands for, or nothing when it is not one: a raw quote or control
/// character inside, an unknown escape, a \u{...} that is not a scalar value.
std::optional<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < q.size(); ++i) {
    const auto b = static_cast<unsigned char>(q[i]);
    if (b == '"' || b < 0x20 || b == 0x7F) return std::nullopt;
    if (b != '\\') {
      out += q[i];
      continue;
    }
    if (++i == q.size()) return std::nullopt;
    switch (q[i]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '0':
        out += '\0';
        break;
      case 'x': {
        if (i + 2 >= q.size()) return std::nullopt;
        const int hi = hex_value(q[i + 1]), lo = hex_value(q[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'u': {
        if (i + 1 >= q.size() || q[i + 1] != '{') return std::nullopt;
        std::size_t j = i + 2;
        char32_t cp = 0;
        int digits = 0;
        for (; j < q.size() && q[j] != '}'; ++j, ++digits) {
          const int d = hex_value(q[j]);
          if (d < 0 || digits == 6) return std::nullopt;
          cp = cp * 16 + static_cast<char32_t>(d);
        }
        if (j == q.size() || digits == 0) return std::nullopt;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        append_utf8(out, cp);
        i = j;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

bool is_trimmed(std::string_view s) { return text::trim(s).size() == s.size(); }

void check_meta(std::string_view text) {
  const brolt::GrimoireMetadata meta = brolt::get_meta(text);
  const std::string rendered = brolt::render(meta);
  FUZZ_CHECK(rendered.starts_with("\n Author: "));
  for (const std::string& tag : meta.tags)
    FUZZ_CHECK(!tag.empty() && tag.find(',') == std::string::npos);
  if (!text::is_valid_utf8(text)) return;
  for (std::string_view value : {std::string_view(meta.author), std::string_view(meta.title),
                                 std::string_view(meta.description)})
    FUZZ_CHECK(text::is_valid_utf8(value) && is_trimmed(value));
  for (const std::string& tag : meta.tags) FUZZ_CHECK(text::is_valid_utf8(tag) && is_trimmed(tag));
  FUZZ_CHECK(text::is_valid_utf8(rendered));
}

void check_prompts(std::string_view text) {
  const auto [system, user] = core::parse_content(text);
  for (const std::string& part : {system, user}) {
    FUZZ_CHECK(text.find(part) != std::string_view::npos);
    if (text::is_valid_utf8(text)) FUZZ_CHECK(text::is_valid_utf8(part) && is_trimmed(part));
  }
}

void check_quoted(std::string_view text) {
  const std::string q = text::quoted(text);
  FUZZ_CHECK(text::is_valid_utf8(q));
  const auto back = unquote(q);
  FUZZ_CHECK(back.has_value() && *back == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_meta(text);
  check_prompts(text);
  check_quoted(text);
  return 0;
}
