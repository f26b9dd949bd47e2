// The quoted form against ICU's character database, every code point beyond ASCII: the table
// brolt carries is generated at build time, and this checks the lookup into it end to end.

#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "text/quote.hpp"

namespace {

std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  }
  s += static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

bool escaped_by_icu(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

TEST(Quoted, EveryCodePointBeyondAsciiAsTheCharacterDatabaseSays) {
  int wrong = 0;
  for (char32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;  // not in UTF-8 text
    const std::string in = utf8(cp);
    std::string expected;
    if (escaped_by_icu(cp)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(cp));
      expected = std::string("\"\\u{") + hex + "}\"";
    } else {
      expected = "\"" + in + "\"";
    }
    const std::string got = text::quoted(in);
    if (got != expected && ++wrong <= 10)
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << ": " << got;
  }
  EXPECT_EQ(wrong, 0);
}

}  // namespace
