// The HTTP error text: phrase, URL, cause, for every kind.

#include "net/error.hpp"
#include "net/http.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/shown.hpp"

namespace {

using net::Error;
using net::ErrorKind;

struct TextCase {
  Error error;
  const char* text;
};

// An empty URL leaves out the "for url (...)" part and an empty cause leaves out the ": cause"
// tail. The order is always phrase, then URL, then cause.
const TextCase kTexts[] = {
    // A builder error for a URL that did not parse: no URL, a cause.
    {{ErrorKind::builder, "", 0, "relative URL without a base"},
     "builder error: relative URL without a base"},
    {{ErrorKind::builder, "http://h/", 0, "invalid header value"},
     "builder error for url (http://h/): invalid header value"},
    {{ErrorKind::request, "http://127.0.0.1:9/", 0, "Connection refused"},
     "error sending request for url (http://127.0.0.1:9/): Connection refused"},
    {{ErrorKind::body, "http://h/x", 0, "connection closed before message completed"},
     "request or response body error for url (http://h/x): connection closed before message "
     "completed"},
    {{ErrorKind::decode, "", 0, "expected value at line 1 column 1"},
     "error decoding response body: expected value at line 1 column 1"},
    {{ErrorKind::redirect, "http://h/", 0, ""}, "error following redirect for url (http://h/)"},
    {{ErrorKind::upgrade, "", 0, ""}, "error upgrading connection"},
    // Status errors: the class by the first digit, the code and its standard phrase.
    {{ErrorKind::status, "https://h:9443/api/v2/oauth", 401, ""},
     "HTTP status client error (401 Unauthorized) for url (https://h:9443/api/v2/oauth)"},
    {{ErrorKind::status, "", 404, ""}, "HTTP status client error (404 Not Found)"},
    {{ErrorKind::status, "http://h/", 500, ""},
     "HTTP status server error (500 Internal Server Error) for url (http://h/)"},
    {{ErrorKind::status, "", 599, ""}, "HTTP status server error (599 <unknown status code>)"},
    {{ErrorKind::status, "", 429, "slow down"},
     "HTTP status client error (429 Too Many Requests): slow down"},
};

TEST(Error, Texts) {
  for (const auto& c : kTexts) EXPECT_EQ(c.error.to_string(), c.text);
}

// is_success covers only the 2xx codes, so 204 counts and 302 does not. is_error covers 400
// through 599 inclusive: 399 and 600 both fall outside.
TEST(Error, StatusErrorAndReasonPhrases) {
  EXPECT_EQ(net::status_error("http://h/", 503).to_string(),
            "HTTP status server error (503 Service Unavailable) for url (http://h/)");
  EXPECT_EQ(net::reason_phrase(200), "OK");
  EXPECT_EQ(net::reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(net::reason_phrase(299), "<unknown status code>");
  EXPECT_TRUE(net::is_success(204));
  EXPECT_FALSE(net::is_success(302));
  EXPECT_TRUE(net::is_error(400));
  EXPECT_TRUE(net::is_error(599));
  EXPECT_FALSE(net::is_error(399));
  EXPECT_FALSE(net::is_error(600));
}

// A non-empty phrase from the server is used in place of the standard one. An empty phrase falls
// back to the standard table, as for 429 and 599.
TEST(Error, StatusLineTheServersPhraseOrTheStandardOne) {
  struct Row {
    unsigned status;
    std::string reason, line;
  };
  const std::vector<Row> rows = {
      {401, "Unauthorized", "401 Unauthorized"},
      {429, "", "429 Too Many Requests"},
      {404, "Nope", "404 Nope"},
      {599, "", "599 <unknown status code>"},
      // The server's phrase is shown as every server text is.
      {400, "Bad\x1b[2J", "400 Bad\\u{1b}[2J"},
      {401, "bad sk-Zq81 key", "401 bad <redacted> key"},
  };
  text::keep_secret("sk-Zq81");
  for (const Row& row : rows)
    EXPECT_EQ(net::status_line(row.status, row.reason), row.line) << row.status;
  // The registration is global, so it is dropped here to keep it from changing other tests' texts.
  text::forget_secrets();
}

// value() on a failed result throws a std::exception whose what() is exactly the error's to_string
// text. The inner handler checks that text and rethrows it so that EXPECT_THROW still sees the
// exception.
TEST(Error, ResultValueThrowsTheText) {
  net::Result<int> failed = Error{ErrorKind::builder, "", 0, "bad"};
  EXPECT_THROW(
      {
        try {
          (void)failed.value();
        } catch (const std::exception& e) {
          EXPECT_STREQ(e.what(), "builder error: bad");
          throw;
        }
      },
      std::exception);
}

}  // namespace
