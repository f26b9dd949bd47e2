// The configuration's defaults (the scope variable read at each build) and the builder; the
// error type's debug rendering.

#include "gigachat/config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "gigachat/errors.hpp"
#include "text/shown.hpp"

namespace {

using namespace gigachat;

// Saves GIGACHAT_API_SCOPE before each test and unsets it, then restores it or unsets it again
// afterwards, so a test that sets it cannot affect the others.
class ScopeVariable : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv("GIGACHAT_API_SCOPE")) saved_ = v;
    ::unsetenv("GIGACHAT_API_SCOPE");
  }
  void TearDown() override {
    if (saved_)
      ::setenv("GIGACHAT_API_SCOPE", saved_->c_str(), 1);
    else
      ::unsetenv("GIGACHAT_API_SCOPE");
  }
  // Empty when the variable was unset, which TearDown turns back into unset.
  std::optional<std::string> saved_;
};

TEST_F(ScopeVariable, DefaultsFollowTheVariableAtEachBuild) {
  // With the variable unset, every slot takes its built-in default and no credential is set.
  auto plain = GigaChatConfigBuilder().build();
  EXPECT_FALSE(plain.auth_token);
  EXPECT_EQ(plain.scope, "GIGACHAT_API_PERS");
  EXPECT_EQ(plain.auth_url, "https://ngw.devices.sberbank.ru:9443/api/v2/oauth");
  EXPECT_EQ(plain.api_base_url, "https://gigachat.devices.sberbank.ru/api/v1");

  ::setenv("GIGACHAT_API_SCOPE", "GIGACHAT_API_CORP", 1);
  EXPECT_EQ(GigaChatConfigBuilder().build().scope, "GIGACHAT_API_CORP");
  // defaults() also reads the variable at the time of the call, not once at start-up.
  EXPECT_EQ(GigaChatConfig::defaults().scope, "GIGACHAT_API_CORP");
  EXPECT_EQ(GigaChatConfigBuilder().scope("mine").build().scope, "mine");  // the slot wins

  ::setenv("GIGACHAT_API_SCOPE", "bad\xff\xfe", 1);  // not UTF-8
  // A value that is not UTF-8 is ignored as if unset, so the built-in scope is used.
  EXPECT_EQ(GigaChatConfigBuilder().build().scope, "GIGACHAT_API_PERS");
  ::setenv("GIGACHAT_API_SCOPE", "", 1);  // set and valid, though empty
  EXPECT_EQ(GigaChatConfigBuilder().build().scope, "");
}

// build does no validation: a malformed URL, an empty URL and a scope with '&' and a space are all
// kept as given.
TEST_F(ScopeVariable, BuilderSlotsAreTakenAsGiven) {
  auto c = GigaChatConfigBuilder()
               .api_base_url("not a url")
               .auth_url("")
               .scope("a&b c")
               .auth_token("cred")
               .build();
  EXPECT_EQ(c.auth_token, "cred");
  EXPECT_EQ(c.scope, "a&b c");
  EXPECT_EQ(c.auth_url, "");
  EXPECT_EQ(c.api_base_url, "not a url");
}

TEST(GigaChatErrorTest, DebugRendering) {
  text::forget_secrets();  // tokens of earlier tests ("second") would be redacted
  struct Case {
    GigaChatError error;
    std::string rendering;
  } cases[] = {
      {GigaChatError::invalid_argument("When stream is false, use Chat::completion"),
       R"(InvalidArgument("When stream is false, use Chat::completion"))"},
      {GigaChatError::system("second time provided was later than self"),
       R"(SystemError("second time provided was later than self"))"},
      {GigaChatError::stream("Stream ended"), R"(StreamError("Stream ended"))"},
      {GigaChatError::http("a \"quoted\" \\ path\nnext"),
       R"(HttpError("a \"quoted\" \\ path\nnext"))"},
      {GigaChatError::json("tab\there"), R"(JSONDeserializationError("tab\there"))"},
  };
  // The rendering is the kind's name, then the message in quotes with its quotes, backslashes,
  // line breaks and tabs escaped.
  for (const auto& c : cases) EXPECT_EQ(c.error.debug_string(), c.rendering);
}

TEST(GigaChatErrorTest, ValueThrowsWithTheRendering) {
  // value() on an error throws a std::exception whose what() is the same text as debug_string.
  Result<int> r = GigaChatError::stream("x");
  EXPECT_THROW(
      {
        try {
          (void)r.value();
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), R"(StreamError("x"))");
          // The rethrow lets EXPECT_THROW see the exception after its text has been checked.
          throw;
        }
      },
      std::exception);
}

}  // namespace
