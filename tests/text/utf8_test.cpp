/*
 * Checks the UTF-8 helpers: the offset of the first ill-formed byte and the validity test that
 * must agree with it, lossy repair by maximal subparts, and trimming of white space. It also
 * checks the White_Space test against ICU's character database over every code point.
 */
#include "text/utf8.hpp"

#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_view_literals;

TEST(Utf8, FindsTheFirstByteThatIsNotWellFormed) {
  struct Case {
    std::string_view in;
    // nullopt means the whole input is well-formed; otherwise it is the offset where the first
    // ill-formed sequence begins, as "abc\xe6\x97" gives 3.
    std::optional<std::size_t> first_invalid;
    const char* why;
  } cases[] = {
      {"", std::nullopt, "empty"},
      {"plain ascii text, long enough for the block scan", std::nullopt, "ASCII"},
      {"\0"sv, std::nullopt, "NUL is valid"},
      {"é日😀\u0080\u07ff\u0800\uffff\U00010000\U0010ffff", std::nullopt, "every length, edges"},
      {"\x80", 0, "a lone continuation byte"},
      {"ab\xc0\x80", 2, "overlong NUL"},
      {"\xc1\xbf", 0, "overlong two-byte form"},
      {"\xe0\x9f\xbf", 0, "overlong three-byte form"},
      {"\xf0\x8f\xbf\xbf", 0, "overlong four-byte form"},
      {"x\xed\xa0\x80", 1, "high surrogate"},
      {"\xed\xbf\xbf", 0, "low surrogate"},
      {"\xed\x9f\xbf", std::nullopt, "U+D7FF, just below the surrogates"},
      {"\xf4\x90\x80\x80", 0, "U+110000"},
      {"\xf5\x80\x80\x80", 0, "a lead byte above F4"},
      {"\xf8\x88\x80\x80\x80", 0, "five-byte form"},
      {"abc\xe6\x97", 3, "cut short at the end"},
      {"abc\xf0\x9f\x98", 3, "four-byte form cut short"},
      {"\xe6\x97z", 0, "cut short before ASCII"},
      {"0123456789abcdef\xff", 16, "after two ASCII blocks"},
      {"0123456\xff", 7, "in the first block"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::first_invalid_utf8(c.in), c.first_invalid) << c.why;
    // is_valid_utf8 must be true exactly when no invalid offset is found.
    EXPECT_EQ(text::is_valid_utf8(c.in), !c.first_invalid) << c.why;
  }
}

// One 0xFF byte is placed at each offset of a 40-byte ASCII text, so every position, start and end
// included, is tried.
TEST(Utf8, InvalidByteFoundAtEveryOffset) {
  for (std::size_t at = 0; at < 40; ++at) {
    std::string s(40, 'a');
    s[at] = '\xff';
    EXPECT_EQ(text::first_invalid_utf8(s), at);
  }
}

// Each maximal subpart becomes one U+FFFD. The truncated E6 97 is a prefix of a valid sequence and
// gives one replacement. After F0, the byte 80 lies outside the allowed second-byte range 90..BF,
// so F0, 80 and 80 give one each.
TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"fine é", "fine é"},
      {"\xff", "\ufffd"},
      {"a\xe6\x97", "a\ufffd"},                // one truncated sequence: one replacement
      {"\xf0\x80\x80", "\ufffd\ufffd\ufffd"},  // F0 80 is never a prefix: three
      {"\xed\xa0\x80", "\ufffd\ufffd\ufffd"},
      // The example of the Unicode standard (U+FFFD substitution of maximal subparts).
      {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
       "a\ufffd\ufffd\ufffdb\ufffdc\ufffd\ufffdd"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
}

// trim removes White_Space code points at both ends only. A zero width space or an ill-formed byte
// is not white space, so it stops the trimming and stays.
TEST(Utf8, TrimUnicodeWhiteSpace) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  title: x  ", "title: x"},
      {"\u00a0\u3000x y\u2003\u0085\u2028", "x y"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero width space is not White_Space
      {"\xff x \xff", "\xff x \xff"},      // bad bytes are kept
      {"\u1680\u205f\u202f\u2029x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::trim(c.in), c.out) << c.in;
}

// The list of White_Space code points against the character database, over every code point.
TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  int count = 0;
  // The loop covers the surrogate code points too, which is_white_space must also answer for.
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    const bool want = u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0;
    ASSERT_EQ(text::is_white_space(static_cast<char32_t>(c)), want) << std::hex << c;
    count += want ? 1 : 0;
  }
  // A count above 20 keeps the test from passing trivially, as it would if the database reported
  // no White_Space code point at all.
  EXPECT_GT(count, 20);
}

}  // namespace
