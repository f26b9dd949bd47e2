#include "core/prompt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr std::string_view sys = "[//]: # (SYSTEM)\n";
constexpr std::string_view usr = "[//]: # (USER)\n";

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

TEST(ParseContent, SplitsAtTheMarkersAndTrimsEachPart) {
  const std::string front = "---\ntitle: T\n---\n";
  struct Case {
    std::string text;
    std::string system;
    std::string user;
    const char* why;
  } cases[] = {
      {"", "", "", "empty text"},
      {front + "\n Hello \n", "---\ntitle: T\n---\n\n Hello", "", "no marker: the whole text"},
      {cat({front, "intro\n", sys, " be brief \n"}), "be brief", "", "only SYSTEM"},
      {cat({front, usr, " ask \n"}), "", "ask", "only USER"},
      {cat({front, sys, "S\n\n", usr, "U\n"}), "S", "U", "SYSTEM first"},
      {cat({front, usr, "U\n", sys, "S\n"}), "S", "U", "USER first"},
      {std::string(sys), "", "", "the SYSTEM marker alone"},
      {cat({sys, usr}), "", "", "both markers, nothing else"},
      {cat({"text ", sys, "S"}), "S", "", "a marker in the middle of a line counts"},
      {cat({sys, "a\n", sys, "b\n", usr, "c\n", usr, "d"}), "a\n[//]: # (SYSTEM)\nb",
       "c\n[//]: # (USER)\nd", "only the first of each marker counts"},
      {"---\r\ntitle: T\r\n---\r\n[//]: # (SYSTEM)\r\nS\r\n[//]: # (USER)\r\nU\r\n",
       "---\r\ntitle: T\r\n---\r\n[//]: # (SYSTEM)\r\nS\r\n[//]: # (USER)\r\nU", "",
       "CRLF markers do not match"},
      {"[//]: # (SYSTEM)", "[//]: # (SYSTEM)", "", "a marker without its line feed"},
      {cat({sys, "\u3000\u00a0S\u2003\n"}), "S", "", "Unicode white space is trimmed"},
      {cat({sys, "\u200bS"}), "\u200bS", "", "zero width space is not white space"},
  };
  for (const auto& c : cases) {
    const auto [system, user] = core::parse_content(c.text);
    EXPECT_EQ(system, c.system) << c.why;
    EXPECT_EQ(user, c.user) << c.why;
  }
}

TEST(ParseContent, CutAtEveryLengthNeverFails) {
  const std::string text = cat({"---\ntitle: T\n---\n", usr, "U é\n", sys, "S\u3000\n"});
  for (std::size_t n = 0; n <= text.size(); ++n) {
    const auto [system, user] = core::parse_content(std::string_view(text).substr(0, n));
    EXPECT_LE(system.size() + user.size(), n);
  }
}

}  // namespace
