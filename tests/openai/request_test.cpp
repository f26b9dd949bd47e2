// The request of a chat completion: the endpoint joined to every kind of base URL, the headers
// with and without a key, the body's exact bytes, and what is refused before anything is sent.

#include "openai/request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using openai::Error;
using openai::Mode;

// Each row pairs a base URL with the URL chat_url must build from it. Trailing slashes collapse to
// one before "/chat/completions" is added, a query is moved after the added path, and a fragment
// is dropped.
TEST(ChatUrl, JoinsWithOneSlashAndKeepsTheQuery) {
  struct Row {
    const char* base;
    const char* url;
  };
  const std::vector<Row> rows = {
      {"https://api.openai.com/v1", "https://api.openai.com/v1/chat/completions"},
      {"https://api.openai.com/v1/", "https://api.openai.com/v1/chat/completions"},
      {"https://api.openai.com/v1///", "https://api.openai.com/v1/chat/completions"},
      {"http://127.0.0.1:11434/v1", "http://127.0.0.1:11434/v1/chat/completions"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/chat/completions"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/chat/completions"},
      {"http://gw.example/a/b/openai/v1", "http://gw.example/a/b/openai/v1/chat/completions"},
      {"https://res.example/openai/v1?api-version=2024-10-21",
       "https://res.example/openai/v1/chat/completions?api-version=2024-10-21"},
      {"https://res.example/v1/?a=1&b=/x/", "https://res.example/v1/chat/completions?a=1&b=/x/"},
      {"http://h.example?x", "http://h.example/chat/completions?x"},
      {"http://h.example/v1#frag", "http://h.example/v1/chat/completions"},
      {"http://h.example/v1?q#frag", "http://h.example/v1/chat/completions?q"},
      // Normalised as net sends it: scheme and host lower-cased, a default port left out.
      {"HTTPS://API.Example.COM:443/V1", "https://api.example.com/V1/chat/completions"},
      {"http://[::1]:8080/v1", "http://[::1]:8080/v1/chat/completions"},
  };
  for (const Row& row : rows) {
    auto url = openai::chat_url(row.base);
    // gtest builds the streamed message only when the assertion fails, so url.error() is read only
    // when chat_url refused. ASSERT ends the test there, so *url is never read from an error.
    ASSERT_TRUE(url) << row.base << ": " << url.error().message;
    EXPECT_EQ(*url, row.url) << row.base;
  }
}

// Only the fixed prefix of each message is pinned. The EXPECT_GT demands that some reason follows
// the colon, without fixing its wording.
TEST(ChatUrl, RefusesWhatIsNotAnAbsoluteHttpUrl) {
  struct Row {
    const char* base;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"", "the base URL \"\" cannot be used: "},
      {"localhost:8080/v1", "the base URL \"localhost:8080/v1\" cannot be used: "},
      {"api.openai.com/v1", "the base URL \"api.openai.com/v1\" cannot be used: "},
      {"ftp://h.example/v1", "the base URL \"ftp://h.example/v1\" cannot be used: "},
      {"http://", "the base URL \"http://\" cannot be used: "},
  };
  for (const Row& row : rows) {
    auto url = openai::chat_url(row.base);
    // As above, *url in the message is evaluated only when the assertion fails, that is, when a
    // URL was wrongly returned.
    ASSERT_FALSE(url) << row.base << " gave " << *url;
    EXPECT_EQ(url.error().kind, Error::Kind::request) << row.base;
    EXPECT_TRUE(url.error().message.starts_with(row.message)) << url.error().message;
    EXPECT_GT(url.error().message.size(), std::string_view(row.message).size()) << row.base;
  }
}

// Bodies are compared byte for byte, with members in the order model, messages, stream. An empty
// system prompt drops the system message, while an empty user text or model is still written as
// "".
TEST(RequestBody, MembersInOrderAndTheSystemMessageOnlyWhenThereIsOne) {
  struct Row {
    const char* what;
    std::string model, system, user;
    Mode mode;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"both messages, whole", "gpt-4o-mini", "Be brief.", "why?", Mode::whole,
       R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"Be brief."},)"
       R"({"role":"user","content":"why?"}],"stream":false})"},
      {"no system prompt, streamed", "llama3.1:8b", "", "why?", Mode::stream,
       R"({"model":"llama3.1:8b","messages":[{"role":"user","content":"why?"}],"stream":true})"},
      {"slashes in the name, an empty user text", "meta-llama/Llama-3.1-8B-Instruct", "s", "",
       Mode::stream,
       R"({"model":"meta-llama/Llama-3.1-8B-Instruct","messages":[{"role":"system",)"
       R"("content":"s"},{"role":"user","content":""}],"stream":true})"},
      {"escapes and UTF-8 as they are", "", "a\"b\\c\n\t\x01", "café </x> \xf0\x9f\x99\x82",
       Mode::whole,
       R"({"model":"","messages":[{"role":"system","content":"a\"b\\c\n\t\u0001"},)"
       "{\"role\":\"user\",\"content\":\"caf\xc3\xa9 </x> \xf0\x9f\x99\x82\"}],\"stream\":false}"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(openai::request_body(row.model, row.system, row.user, row.mode), row.body)
        << row.what;
}

// Given members come after "stream" in their given order. Their values go in as raw JSON text
// (0.2, an array, null), while their names are escaped, as "a\"b" shows.
TEST(RequestBody, GivenMembersFollowStream) {
  const std::vector<text::json::Member> given = {
      {"temperature", "0.2"}, {"stop", R"(["a"])"}, {"a\"b", "null"}};
  EXPECT_EQ(openai::request_body("m", "", "u", Mode::whole, given),
            R"({"model":"m","messages":[{"role":"user","content":"u"}],"stream":false,)"
            R"("temperature":0.2,"stop":["a"],"a\"b":null})");
  // No model is set here, so the body built by chat_request is compared with one whose model is
  // "".
  openai::Config config;
  config.api_url = "http://127.0.0.1/v1";
  config.given = given;
  auto request = openai::chat_request(config, "", "u", Mode::stream);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body, openai::request_body("", "", "u", Mode::stream, given));
}

// Header order is fixed: Content-Type, then an Accept chosen by the mode, then Authorization only
// when the key is present and not empty.
TEST(ChatRequest, HeadersFollowTheModeAndTheKey) {
  struct Row {
    const char* what;
    std::optional<std::string> key;
    Mode mode;
    std::vector<std::string> headers;  // "Name: value"
  };
  const std::vector<Row> rows = {
      {"no key, whole",
       std::nullopt,
       Mode::whole,
       {"Content-Type: application/json", "Accept: application/json"}},
      {"no key, streamed",
       std::nullopt,
       Mode::stream,
       {"Content-Type: application/json", "Accept: text/event-stream"}},
      {"an empty key is no key",
       std::string(),
       Mode::stream,
       {"Content-Type: application/json", "Accept: text/event-stream"}},
      {"a key",
       std::string("sk-test-123"),
       Mode::whole,
       {"Content-Type: application/json", "Accept: application/json",
        "Authorization: Bearer sk-test-123"}},
  };
  for (const Row& row : rows) {
    openai::Config config;
    // The trailing slash on this base still gives a single slash before the endpoint.
    config.api_url = "http://127.0.0.1:8080/v1/";
    config.api_key = row.key;
    config.model = "m";
    auto request = openai::chat_request(config, "", "hi", row.mode);
    ASSERT_TRUE(request) << row.what << ": " << request.error().message;
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->url, "http://127.0.0.1:8080/v1/chat/completions");
    std::vector<std::string> headers;
    for (const auto& h : request->headers) {
      headers.push_back(h.name + ": " + h.value);
      // Only Authorization is marked sensitive; every other header must not be.
      EXPECT_EQ(h.sensitive == net::Sensitive::yes, h.name == "Authorization") << h.name;
    }
    EXPECT_EQ(headers, row.headers) << row.what;
    // The body does not depend on the key: it equals request_body with the config's model.
    EXPECT_EQ(request->body, openai::request_body("m", "", "hi", row.mode));
  }
}

TEST(ChatRequest, AKeyThatIsNoHeaderValueIsRefusedWithoutShowingIt) {
  // The error text below is fixed, so none of these characters, nor the bad byte, can appear in
  // it.
  const std::string secret = "sk-Zq81wLmTnB";
  // The keys hold CR LF with an injected header line, a lone LF, a leading NUL, DEL and ESC.
  // std::string("\0", 1) is needed because a plain "\0" literal would end at the NUL.
  for (const std::string& key :
       {secret + "\r\nX-Evil: 1", secret + "\n", std::string("\0", 1) + secret, secret + "\x7f",
        secret + "\x1b[2J"}) {
    openai::Config config;
    config.api_url = "http://127.0.0.1:8080/v1";
    config.api_key = key;
    auto request = openai::chat_request(config, "sys", "hi", Mode::stream);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error().kind, Error::Kind::request);
    EXPECT_EQ(request.error().to_string(),
              "OpenAI error: the API key cannot be sent: it holds a line break or another "
              "control character");
    EXPECT_FALSE(openai::is_sendable_key(key));
  }
  // Tabs too: a header value may hold one, but a key never does.
  EXPECT_FALSE(openai::is_sendable_key("sk-a\tb"));
  // Letters, digits, dashes and underscores pass. An empty key passes too, since it stands for no
  // key and adds no header.
  EXPECT_TRUE(openai::is_sendable_key("sk-proj-AbC_dEf-123456789"));
  EXPECT_TRUE(openai::is_sendable_key(""));
  // A bad base URL is reported before the key is looked at.
  openai::Config config;
  config.api_url = "nowhere";
  config.api_key = "sk-\n";
  EXPECT_TRUE(openai::chat_request(config, "", "", Mode::whole)
                  .error()
                  .message.starts_with("the base URL \"nowhere\" cannot be used: "));
}

}  // namespace
