// The run-time loading of ICU's converters: the library brolt was built against loads with every
// function, and a library that is missing or is not ICU is refused with the reason.

#include "converters.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IcuConverters, TheBuildsIcuLoadsWithEveryFunction) {
  gigachat::IcuConverters c;
  std::string why;
  ASSERT_TRUE(gigachat::load_icu_converters(gigachat::icu_library, c, why)) << why;
  for (const void* f :
       {reinterpret_cast<const void*>(c.open), reinterpret_cast<const void*>(c.close),
        reinterpret_cast<const void*>(c.set_to_unicode_callback),
        reinterpret_cast<const void*>(c.to_uchars),
        reinterpret_cast<const void*>(c.reset_to_unicode),
        reinterpret_cast<const void*>(c.callback_write_uchars),
        reinterpret_cast<const void*>(c.to_utf8)})
    EXPECT_NE(f, nullptr);
  ASSERT_NE(gigachat::icu_converters(), nullptr);
  EXPECT_EQ(gigachat::icu_converters(), gigachat::icu_converters());  // loaded once
}

TEST(IcuConverters, RefusedLibrariesSayWhy) {
  struct Case {
    const char* library;
    std::string why_contains;
  } cases[] = {
      {"libicuuc.so.0-none", "libicuuc.so.0-none"},
      {"libc.so.6", std::string("no symbol ucnv_open_") + U_ICU_VERSION_SHORT},
  };
  for (const auto& c : cases) {
    gigachat::IcuConverters converters;
    std::string why;
    EXPECT_FALSE(gigachat::load_icu_converters(c.library, converters, why)) << c.library;
    EXPECT_NE(why.find(c.why_contains), std::string::npos) << c.library << ": " << why;
    EXPECT_EQ(converters.open, nullptr) << c.library;
  }
}

}  // namespace
