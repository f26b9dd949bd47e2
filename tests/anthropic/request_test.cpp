// The request of a message: the endpoint joined to every kind of base URL, the headers, the body's
// exact bytes (and its meaning, against the recorded requests), and what is refused before
// anything is sent.

#include "anthropic/request.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "anthropic/vectors.hpp"

namespace {

using anthropic::Error;
using anthropic::Mode;

TEST(MessagesUrl, JoinsWithOneSlashAndKeepsTheQuery) {
  struct Row {
    const char* base;
    const char* url;
  };
  const std::vector<Row> rows = {
      {"https://api.anthropic.com/v1", "https://api.anthropic.com/v1/messages"},
      {"https://api.anthropic.com/v1/", "https://api.anthropic.com/v1/messages"},
      {"https://api.anthropic.com/v1//", "https://api.anthropic.com/v1/messages"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/messages"},
      {"http://gw.example/a/anthropic/v1", "http://gw.example/a/anthropic/v1/messages"},
      {"https://gw.example/v1/?beta=true", "https://gw.example/v1/messages?beta=true"},
      {"http://h.example/v1#frag", "http://h.example/v1/messages"},
      {"HTTPS://API.Example.COM:443/v1", "https://api.example.com/v1/messages"},
      {"http://[::1]:8080/v1", "http://[::1]:8080/v1/messages"},
  };
  for (const Row& row : rows) {
    auto url = anthropic::messages_url(row.base);
    ASSERT_TRUE(url) << row.base << ": " << url.error().message;
    EXPECT_EQ(*url, row.url) << row.base;
  }
  EXPECT_EQ(*anthropic::messages_url(anthropic::default_api_url),
            "https://api.anthropic.com/v1/messages");
}

TEST(MessagesUrl, RefusesWhatIsNotAnAbsoluteHttpUrl) {
  for (const char* base : {"", "api.anthropic.com/v1", "localhost:8080/v1", "ftp://h.example/v1"}) {
    auto url = anthropic::messages_url(base);
    ASSERT_FALSE(url) << base << " gave " << *url;
    EXPECT_EQ(url.error().kind, Error::Kind::request);
    EXPECT_TRUE(url.error().message.starts_with("the base URL \"" + std::string(base) +
                                                "\" cannot be used: "))
        << url.error().message;
    EXPECT_TRUE(url.error().message.ends_with(
        " (write it with its scheme and host, such as \"https://api.anthropic.com/v1\")"));
  }
}

TEST(RequestBody, MembersInTheirOrderAndTheSystemPromptOnlyWhenThereIsOne) {
  struct Row {
    const char* what;
    std::string model;
    std::uint32_t max_tokens;
    std::string system, user;
    Mode mode;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"a system prompt, whole", "claude-sonnet-4-5", 4096, "Be brief.", "why?", Mode::whole,
       R"({"model":"claude-sonnet-4-5","max_tokens":4096,"system":"Be brief.",)"
       R"("messages":[{"role":"user","content":"why?"}],"stream":false})"},
      {"no system prompt, streamed", "m", 1, "", "hi", Mode::stream,
       R"({"model":"m","max_tokens":1,"messages":[{"role":"user","content":"hi"}],)"
       R"("stream":true})"},
      {"the largest bound, an empty user text", "m", 4294967295u, "s", "", Mode::stream,
       R"({"model":"m","max_tokens":4294967295,"system":"s",)"
       R"("messages":[{"role":"user","content":""}],"stream":true})"},
      {"escapes and UTF-8 as they are", "", 8, "a\"b\\c\n\t\x01", "café \xf0\x9f\x99\x82",
       Mode::whole,
       R"({"model":"","max_tokens":8,"system":"a\"b\\c\n\t\u0001",)"
       "\"messages\":[{\"role\":\"user\",\"content\":\"caf\xc3\xa9 \xf0\x9f\x99\x82\"}],"
       "\"stream\":false}"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(anthropic::request_body(row.model, row.max_tokens, row.system, row.user, row.mode),
              row.body)
        << row.what;
}

TEST(RequestBody, GenerationOptionsFollowTheBodysOwnMembersAndMaxTokensTakesItsPlace) {
  using M = text::json::Member;
  struct Row {
    const char* what;
    std::vector<M> given;
    std::string body;
  } rows[] = {
      {"none: the body as ever",
       {},
       R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],)"
       R"("stream":true})"},
      {"after stream, in their order",
       {{"temperature", "0.5"}, {"stop_sequences", R"(["a","b"])"}},
       R"({"model":"m","max_tokens":4096,"messages":[{"role":"user","content":"hi"}],)"
       R"("stream":true,"temperature":0.5,"stop_sequences":["a","b"]})"},
      {"max_tokens replaces the setting's, in its place, once",
       {{"top_p", "0.9"}, {"max_tokens", "400"}},
       R"({"model":"m","max_tokens":400,"messages":[{"role":"user","content":"hi"}],)"
       R"("stream":true,"top_p":0.9})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(anthropic::request_body("m", 4096, "", "hi", anthropic::Mode::stream, row.given),
              row.body);
  }
}

TEST(RequestBody, SaysWhatTheRecordedRequestsSay) {
  // The recorded requests with a plain string as the user's content: the same members and values
  // ("stream" aside, which they leave to its default).
  for (const auto& example : test::anthropic_vectors().at("request").at("examples")) {
    if (!example.contains("body")) continue;
    const auto& expected = example.at("body");
    const auto& message = expected.at("messages").at(0);
    if (!message.at("content").is_string()) continue;
    SCOPED_TRACE(example.at("name").get<std::string>());
    const std::string system = expected.value("system", "");
    const Mode mode = expected.value("stream", false) ? Mode::stream : Mode::whole;
    auto body = nlohmann::json::parse(anthropic::request_body(
        expected.at("model").get<std::string>(), expected.at("max_tokens").get<std::uint32_t>(),
        system, message.at("content").get<std::string>(), mode));
    if (!expected.contains("stream")) {
      EXPECT_EQ(body.at("stream"), false);
      body.erase("stream");
    }
    EXPECT_EQ(body, expected);
  }
}

std::vector<std::string> header_lines(const net::Request& request) {
  std::vector<std::string> out;
  for (const auto& h : request.headers) out.push_back(h.name + ": " + h.value);
  return out;
}

TEST(MessagesRequest, ThePostItsHeadersAndItsSecret) {
  anthropic::Settings settings;
  settings.api_url = "http://127.0.0.1:8080/v1/";
  settings.api_key = "sk-ant-api03-Zq81wLmTnB";
  settings.model = "claude-haiku-4-5";
  auto prepared = anthropic::messages_request(settings, "sys", "hi", Mode::stream);
  ASSERT_TRUE(prepared) << prepared.error().message;
  const net::Request& request = prepared->request;
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:8080/v1/messages");
  EXPECT_EQ(header_lines(request), (std::vector<std::string>{"x-api-key: sk-ant-api03-Zq81wLmTnB",
                                                             "anthropic-version: 2023-06-01",
                                                             "content-type: application/json"}));
  for (const auto& h : request.headers)
    EXPECT_EQ(h.sensitive == net::Sensitive::yes, h.name == "x-api-key") << h.name;
  EXPECT_EQ(request.body, R"({"model":"claude-haiku-4-5","max_tokens":4096,"system":"sys",)"
                          R"("messages":[{"role":"user","content":"hi"}],"stream":true})");
  EXPECT_EQ(prepared->secrets, (std::vector<std::string>{"sk-ant-api03-Zq81wLmTnB"}));
}

TEST(MessagesRequest, AKeyThatCannotBeSentIsRefusedWithoutShowingIt) {
  const std::string secret = "sk-ant-Zq81wLmTnB";
  const std::string control =
      "the API key cannot be sent: it holds a line break or another control character";
  struct Row {
    std::string key, message;
  };
  const std::vector<Row> rows = {
      {"", "there is no API key: set api_key or the environment variable ANTHROPIC_API_KEY"},
      {secret + "\r\nX-Evil: 1", control},
      {secret + "\n", control},
      {std::string("\0", 1) + secret, control},
      {secret + "\x7f", control},
      {secret + "\t", control},
      {secret + "\x1b[2J", control},
  };
  for (const Row& row : rows) {
    anthropic::Settings settings;
    settings.api_url = "http://127.0.0.1:8080/v1";
    settings.api_key = row.key;
    auto prepared = anthropic::messages_request(settings, "", "hi", Mode::whole);
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().kind, Error::Kind::request);
    EXPECT_EQ(prepared.error().to_string(), "Anthropic error: " + row.message);
  }
  // The base URL is looked at first.
  anthropic::Settings settings;
  settings.api_url = "nowhere";
  EXPECT_TRUE(anthropic::messages_request(settings, "", "", Mode::whole)
                  .error()
                  .message.starts_with("the base URL \"nowhere\" cannot be used: "));
}

}  // namespace
