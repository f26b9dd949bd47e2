// Decoding a body to UTF-8 within a bound: the decoded text, not the body, is what counts, so a
// body in a one-byte charset that grows threefold, or invalid UTF-8 repaired with U+FFFD, is
// refused past the bound without being made whole; and a body converted a piece at a time comes
// out the same wherever the pieces meet.

#include "charset.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using gigachat::decode_body;

const std::string kEuro = "\xe2\x82\xac";

std::string times(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(DecodeBody, TheDecodedTextCountsAgainstTheBound) {
  const std::size_t n = 100000;
  struct Case {
    const char* what;
    std::string body;
    const char* type;
    std::string text;  // decoded, 3n bytes
  } cases[] = {
      {"windows-1252, each byte three in UTF-8", std::string(n, '\x80'),
       "application/json; charset=windows-1252", times(kEuro, n)},
      {"invalid UTF-8, each byte a U+FFFD", std::string(n, '\xff'), "application/json",
       times("\xef\xbf\xbd", n)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto at_bound = decode_body(std::string_view(c.body), c.type, 3 * n);
    ASSERT_TRUE(at_bound);
    EXPECT_TRUE(*at_bound == c.text);
    EXPECT_FALSE(decode_body(std::string_view(c.body), c.type, 3 * n - 1));
    EXPECT_FALSE(decode_body(std::string(c.body), c.type, 3 * n - 1));
  }
  // UTF-8 as it is: its own size.
  EXPECT_TRUE(decode_body(std::string(100, 'a'), "application/json", 100));
  EXPECT_FALSE(decode_body(std::string(101, 'a'), "application/json", 100));
  EXPECT_FALSE(decode_body(std::string_view(std::string(101, 'a')), std::nullopt, 100));
}

TEST(DecodeBody, PiecesMeetAnywhereInAPairOrASequence) {
  // UTF-16 text with a surrogate pair at every offset around the converter's pieces (8,192 code
  // units), and a multi-byte charset sequence likewise: the text is the same as when whole.
  for (std::size_t before = 8185; before <= 8200; ++before) {
    std::u16string wide(before, u'a');
    wide += u"\U0001F600";
    wide += u"bc";
    std::string body = "\xff\xfe";  // UTF-16LE byte-order mark
    for (char16_t unit : wide) {
      body.push_back(static_cast<char>(unit & 0xff));
      body.push_back(static_cast<char>(unit >> 8));
    }
    const auto text = decode_body(std::string_view(body), std::nullopt, 1 << 20);
    ASSERT_TRUE(text) << before;
    EXPECT_TRUE(*text == std::string(before, 'a') +
                             "\xf0\x9f\x98\x80"
                             "bc")
        << before;
  }
  for (std::size_t before = 8185; before <= 8200; ++before) {
    const std::string body = std::string(before, 'a') + "\xa4\xa2" + "z";  // EUC-JP hiragana a
    const auto text = decode_body(std::string_view(body), "text/plain; charset=EUC-JP", 1 << 20);
    ASSERT_TRUE(text) << before;
    EXPECT_TRUE(*text == std::string(before, 'a') +
                             "\xe3\x81\x82"
                             "z")
        << before;
  }
}

}  // namespace
