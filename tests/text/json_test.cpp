/*
 * Checks the byte-exact JSON writers: string escaping case by case, the shortest float forms and
 * their round trip through strtof, and the integer, boolean and null writers appending to one
 * shared string. The two helpers start from an empty string, so each result is only what one
 * writer appended.
 */
#include "text/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

std::string str(std::string_view s) {
  std::string out;
  text::json::write_string(out, s);
  return out;
}

std::string f32(float v) {
  std::string out;
  text::json::write_f32(out, v);
  return out;
}

TEST(JsonWriteString, Escapes) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\0", 1), R"("\u0000")"},
      {"\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\""},  // DEL is not a JSON control character
      {"\x1b[0m", R"("\u001b[0m")"},
      {"/slash/", R"("/slash/")"},  // not escaped
      {"héllo ✓ 😀", "\"héllo ✓ 😀\""},
      {"\u2028", "\"\u2028\""},  // raw, as UTF-8
      {"a\nb\"c", R"("a\nb\"c")"},
  };
  // The input is streamed on failure, so a failing case shows which text was being escaped.
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.out) << c.in;
}

TEST(JsonWriteString, AppendsToWhatIsThere) {
  std::string out = "[";
  text::json::write_string(out, "x");
  // The expected value keeps the "[" that was already there, so write_string must append rather
  // than replace.
  EXPECT_EQ(out, "[\"x\"");
}

// The cases fix the switch between plain and exponent form: 1e-6 is spelt out as 0.000001 while
// 1e-7 takes an exponent, and 1e12 is spelt out while 1e13 is not; integral values keep ".0", and
// both infinities and NaN become null.
TEST(JsonWriteF32, ShortestForms) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in;
    std::string_view out;
  } cases[] = {
      {0.1f, "0.1"},
      {1.0f, "1.0"},
      {0.25f, "0.25"},
      {1.5f, "1.5"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-2.5f, "-2.5"},
      {100.0f, "100.0"},
      {123456.0f, "123456.0"},
      {1e-7f, "1e-7"},
      {1e-6f, "0.000001"},
      {1.5e-7f, "1.5e-7"},
      {1e20f, "1e20"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {3.4028235e38f, "3.4028235e38"},
      {1e-45f, "1e-45"},  // the smallest subnormal
      {16777216.0f, "16777216.0"},
      {0.3f, "0.3"},
      {1.0f / 3.0f, "0.33333334"},
      {inf, "null"},
      {-inf, "null"},
      {std::nanf(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.in), c.out) << c.out;
}

// Every written float reads back as the same bits.
TEST(JsonWriteF32, RoundTrips) {
  float values[] = {0.1f,  0.7f,     1e-10f,  1.17549435e-38f, 9.999999e12f,
                    1e13f, 123.456f, 2.5e-6f, 65504.0f,        7e22f};
  for (float v : values) {
    const std::string s = f32(v);
    // Reading the text back with strtof must give an equal float, and no exponent may carry a plus
    // sign.
    EXPECT_EQ(std::strtof(s.c_str(), nullptr), v) << s;
    EXPECT_EQ(s.find('+'), std::string::npos) << s;
  }
  // A sweep over many bit patterns.
  for (std::uint32_t bits = 0x00000001; bits < 0x7f800000; bits += 0x00731f3b) {
    float v;
    // memcpy turns the bit pattern into a float without breaking aliasing rules; the bound is the
    // pattern of positive infinity, so every value swept is a positive finite float, starting at
    // the smallest subnormal.
    std::memcpy(&v, &bits, sizeof v);
    const std::string s = f32(v);
    // ASSERT stops at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(std::strtof(s.c_str(), nullptr), v) << s;
  }
}

TEST(JsonWriteNumbers, Integers) {
  std::string out;
  text::json::write_i64(out, 0);
  out += ',';
  // The minimum int64 is spelt as -9223372036854775807LL - 1 because the literal
  // 9223372036854775808 does not fit in long long.
  text::json::write_i64(out, -9223372036854775807LL - 1);
  out += ',';
  text::json::write_u64(out, 18446744073709551615ULL);
  out += ',';
  text::json::write_bool(out, true);
  out += ',';
  text::json::write_bool(out, false);
  out += ',';
  text::json::write_null(out);
  // Each writer appends after the comma already in out, with no separator of its own.
  EXPECT_EQ(out, "0,-9223372036854775808,18446744073709551615,true,false,null");
}

}  // namespace
