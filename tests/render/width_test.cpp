// Column widths: the generated table against the character database it was made from, and the
// decoding of text that is not UTF-8.

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <string>

#include "render/width.hpp"

namespace {

TEST(Width, CharactersAsTerminalsShowThem) {
  struct Case {
    char32_t c;
    unsigned cols;
  };
  const Case cases[] = {{U'a', 1},          {U'é', 1},          {U'\u0301', 0}, {U'\u200D', 0},
                        {U'\uFE0F', 0},     {U'日', 2},         {U'한', 2},     {U'\uFF21', 2},
                        {U'😀', 2},          {U'\U0001F44D', 2}, {U'\u00AD', 1}, {U'─', 1},
                        {U'\U00020000', 2}, {U'\u1160', 0}};
  for (const Case& k : cases)
    EXPECT_EQ(render::columns(k.c), k.cols) << std::hex << static_cast<unsigned>(k.c);
}

TEST(Width, TableAgreesWithTheCharacterDatabaseOnWideCharacters) {
  for (char32_t c = 0x20; c < 0x30000; ++c) {
    const auto eaw = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
    if ((eaw == U_EA_WIDE || eaw == U_EA_FULLWIDTH) &&
        !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND)) {
      ASSERT_EQ(render::columns(c), 2U) << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(Width, TextWithBytesThatAreNotUtf8) {
  EXPECT_EQ(render::columns(std::string("ab")), 2U);
  EXPECT_EQ(render::columns(std::string("日本")), 4U);
  EXPECT_EQ(render::columns(std::string("e\u0301")), 1U);
  EXPECT_EQ(render::columns(std::string("\xff\xfe")), 2U);      // one column per stray byte
  EXPECT_EQ(render::columns(std::string("\xe6\x97")), 2U);      // a character cut short
  EXPECT_EQ(render::columns(std::string("\xed\xa0\x80")), 3U);  // a surrogate's bytes
  std::size_t at = 0;
  EXPECT_EQ(render::next_char("\xc0\xaf", at), 0xDC00U + 0xC0);  // overlong
  EXPECT_EQ(at, 1U);
}

}  // namespace
