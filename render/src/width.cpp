// Column widths from the generated table (two bits per code point, see gen/width_table.cpp).

#include "render/width.hpp"

#include "width_table.hpp"

namespace render {

unsigned columns(char32_t c) {
  if (c >= 0x110000) return 1;
  const unsigned block = detail::width_index[c >> 8];
  const unsigned i = c & 0xFF;
  return (detail::width_bits[block][i / 4] >> (2 * (i % 4))) & 3U;
}

char32_t next_char(std::string_view s, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b = byte(at);
  std::size_t length = 0;
  char32_t c = 0;
  if (b < 0x80) {
    ++at;
    return b;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    c = b & 0x07;
  }
  if (length == 0 || at + length > s.size()) {
    ++at;
    return 0xDC00 + b;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char t = byte(at + i);
    if ((t & 0xC0) != 0x80) {
      ++at;
      return 0xDC00 + b;
    }
    c = (c << 6) | (t & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if ((length == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
      (length == 4 && (c < 0x10000 || c > 0x10FFFF))) {
    ++at;
    return 0xDC00 + b;
  }
  at += length;
  return c;
}

std::size_t columns(std::string_view s) {
  std::size_t total = 0;
  for (std::size_t at = 0; at < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) {  // the common case, without decoding
      ++total;
      ++at;
      continue;
    }
    const char32_t c = next_char(s, at);
    total += (c >= 0xDC80 && c <= 0xDCFF) ? 1 : columns(c);
  }
  return total;
}

}  // namespace render
