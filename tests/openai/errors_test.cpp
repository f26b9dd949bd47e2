// The rendering of errors.

#include "openai/errors.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Error, RendersRefusalsApart) {
  using K = openai::Error::Kind;
  // A refusal renders with its own prefix, the message kept as given.
  EXPECT_EQ((openai::Error{K::refusal, "I can't."}).to_string(), "OpenAI refusal: I can't.");
  // Each of the five other kinds listed shares the error prefix.
  for (K kind : {K::request, K::transport, K::status, K::answer, K::server})
    EXPECT_EQ((openai::Error{kind, "m"}).to_string(), "OpenAI error: m");
}

}  // namespace
