#include "text/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_view_literals;

// An ill-formed sequence is escaped byte by byte, and whatever follows it stands. For example, the
// cut-short sequence E6 97 before "z" gives \xe6\x97 and then the plain z.
TEST(Quoted, EscapesWhatCouldHideOrMisleadAndKeepsTheRest) {
  struct Case {
    std::string_view in;
    std::string_view out;
    // The reason is streamed on failure, naming the rule that the case checks.
    const char* why;
  } cases[] = {
      {"", R"("")", "empty text"},
      {"zelda_talk", R"("zelda_talk")", "plain ASCII"},
      {R"(a"b\c)", R"("a\"b\\c")", "double quote and backslash get a backslash"},
      {"it's", R"("it's")", "the single quote stands as it is"},
      {"a b", R"("a b")", "the plain space stands as it is"},
      {"\n\r\t\0"sv, R"("\n\r\t\0")", "the four short escapes"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")", "other C0 controls and DEL"},
      {"\u0085", R"("\u{85}")", "a C1 control (Cc)"},
      {"x\u00a0y\u3000\u2003", R"("x\u{a0}y\u{3000}\u{2003}")",
       "space separators but the space (Zs)"},
      {"\u2028\u2029", R"("\u{2028}\u{2029}")", "line and paragraph separators (Zl, Zp)"},
      {"\u200b\ufeff\u00ad\u202e", R"("\u{200b}\u{feff}\u{ad}\u{202e}")",
       "format characters (Cf), the bidi override included"},
      {"\ue000\U0010fffd", R"("\u{e000}\u{10fffd}")", "private use (Co)"},
      {"\u0378\uffff", R"("\u{378}\u{ffff}")", "unassigned and noncharacters (Cn)"},
      {"e\u0301", R"("e\u{301}")", "a combining mark (Grapheme_Extend)"},
      {"\u2764\ufe0f", "\"\u2764\\u{fe0f}\"", "a variation selector is Grapheme_Extend"},
      {"\u200d", R"("\u{200d}")", "zero width joiner"},
      {"é 日本 Привет 😀", "\"é 日本 Привет 😀\"", "printable non-ASCII stands as it is"},
      {"\xff", R"("\xff")", "a byte that never starts UTF-8"},
      {"a\xc3", R"("a\xc3")", "a sequence cut short at the end"},
      {"\xe6\x97z", R"("\xe6\x97z")", "a sequence cut short before ASCII"},
      {"\xc0\xaf", R"("\xc0\xaf")", "an overlong form"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")", "an encoded surrogate"},
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")", "above U+10FFFF"},
      {"/tmp/\xfe\"x", R"("/tmp/\xfe\"x")", "a path with a bad byte and a quote"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::quoted(c.in), c.out) << c.why;
}

// Unlike quoted, no enclosing quotes are added, and quotes, backslashes and format characters
// stand. Carriage return and NUL still take their short escapes \r and \0.
TEST(WithoutControls, ShowsControlCharactersButKeepsLineFeedAndTab) {
  struct Case {
    std::string_view in;
    std::string_view out;
    const char* why;
  } cases[] = {
      {"plain \"text\" \\ é", "plain \"text\" \\ é", "quotes, backslashes and letters stand"},
      {"a\nb\tc", "a\nb\tc", "line feed and tab stay"},
      {"\x1b[31mred\x1b[0m", "\\u{1b}[31mred\\u{1b}[0m", "escape sequences are shown, not run"},
      {"over\rwrite", "over\\rwrite", "carriage return"},
      {"a\0b\x07\x7f"sv, "a\\0b\\u{7}\\u{7f}", "NUL, BEL and DEL"},
      {"\u009b1m\u0085", "\\u{9b}1m\\u{85}", "C1 controls (the CSI included)"},
      {"\u200b\u202e", "\u200b\u202e", "format characters are not controls: they stand"},
      {"bad\xff\xc3", "bad\\xff\\xc3", "bytes that are not UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::without_controls(c.in), c.out) << c.why;
}

}  // namespace
