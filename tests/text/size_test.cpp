// The words of a bound in a message: whole MiB and KiB by their unit, anything else in bytes.

#include "text/size.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

TEST(SizeWords, NamesABoundInItsLargestWholeUnit) {
  const struct {
    std::size_t bytes;
    const char* words;
  } cases[] = {
      {16u << 20, "16 MiB"}, {64u << 20, "64 MiB"}, {4 * 1024, "4 KiB"},
      {64 * 1024, "64 KiB"}, {1024, "1 KiB"},       {(1u << 20) + 1024, "1025 KiB"},
      {1500, "1500 bytes"},  {1, "1 byte"},         {0, "0 bytes"},
  };
  for (const auto& k : cases) EXPECT_EQ(text::size_words(k.bytes), k.words) << k.bytes;
}

}  // namespace
