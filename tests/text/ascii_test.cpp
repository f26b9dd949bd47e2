#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Ascii, LowerCasesOnlyCapitalLetters) {
  EXPECT_EQ(text::to_lower("Content-TYPE: X"), "content-type: x");
  EXPECT_EQ(text::to_lower("@[`{"), "@[`{");  // the neighbours of A-Z and a-z stay
  EXPECT_EQ(text::to_lower("\xC3\x89t\xC3\xA9"), "\xC3\x89t\xC3\xA9");  // bytes above ASCII stay
  EXPECT_EQ(text::to_lower(std::string_view()), "");
}

TEST(Ascii, IequalsComparesAsciiLettersWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"Identity", "identity", true},
      {"TEXT/Event-Stream", "text/event-stream", true},
      {"", "", true},
      {"abc", "abcd", false},  // a prefix is not equal
      {"@", "`", false},       // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::iequals(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(text::iequals(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

}  // namespace
