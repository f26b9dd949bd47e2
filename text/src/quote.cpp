// The quoted form. Printable ASCII is copied as it is; every other code point is looked up in a
// table generated at build time from the Unicode character database (general category,
// Grapheme_Extend: text/gen/escape_table.cpp) and escaped when it would not show as itself.
// Bytes that are not UTF-8 (file names on Linux may hold any bytes) become \xHH, one per byte.

#include "text/quote.hpp"

#include "escape_table.hpp"
#include "text/decode.hpp"

namespace text {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

/// Cc, Cf, Cs, Co, Cn, Zl, Zp, Zs or Grapheme_Extend: one bit per code point in two stages.
bool needs_escape(char32_t cp) {
  if (cp > 0x10FFFF) return true;
  const std::uint8_t* block = detail::escape_bits[detail::escape_index[cp >> 8]];
  return ((block[(cp & 0xFF) >> 3] >> (cp & 7)) & 1U) != 0;
}

void append_code_point_escape(std::string& out, char32_t cp) {
  out += "\\u{";
  char digits[8];
  int n = 0;
  do {
    digits[n++] = hex_digits[cp & 0xF];
    cp >>= 4;
  } while (cp != 0);
  while (n > 0) out.push_back(digits[--n]);
  out.push_back('}');
}

}  // namespace

namespace {

/// Bytes that are not UTF-8, written as \xHH each.
void append_byte_escapes(std::string& out, std::string_view bytes) {
  for (const char c : bytes) {
    const auto bad = static_cast<unsigned char>(c);
    out += "\\x";
    out.push_back(hex_digits[bad >> 4]);
    out.push_back(hex_digits[bad & 0xF]);
  }
}

}  // namespace

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '"' || b == '\\') out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(s, i);
    if (!step.valid) {
      append_byte_escapes(out, s.substr(i, step.length));
    } else if (step.cp == '\n') {
      out += "\\n";
    } else if (step.cp == '\r') {
      out += "\\r";
    } else if (step.cp == '\t') {
      out += "\\t";
    } else if (step.cp == 0) {
      out += "\\0";
    } else if (needs_escape(step.cp)) {
      append_code_point_escape(out, step.cp);
    } else {
      out.append(s.substr(i, step.length));
    }
    i += step.length;
  }
  out.push_back('"');
  return out;
}

std::string without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b >= 0x20 && b < 0x7F) || b == '\n' || b == '\t') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(s, i);
    if (!step.valid) {
      append_byte_escapes(out, s.substr(i, step.length));
    } else if (step.cp == '\r') {
      out += "\\r";
    } else if (step.cp == 0) {
      out += "\\0";
    } else if (step.cp < 0x20 || (step.cp >= 0x7F && step.cp <= 0x9F)) {
      append_code_point_escape(out, step.cp);
    } else {
      out.append(s.substr(i, step.length));
    }
    i += step.length;
  }
  return out;
}

}  // namespace text
