// The chat records: builders, the exact bytes the writer produces (compact and indented), and
// the reader's rules as tables of accepted and refused texts, plus the service's wire samples.

#include "gigachat/api.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "helpers.hpp"

namespace {

using namespace gigachat;

// Builds a message with the User role, so the request tables below stay short.
ChatMessage user(std::string content) { return ChatMessage{Role::User, std::move(content)}; }

// The builder refuses until both role and content are set, and names the first slot still unset.
TEST(ChatMessageBuilder, ReportsTheFirstUnsetSlot) {
  using K = ChatMessageBuilderError::Kind;
  // With nothing set, the error names "role" and not "content", so the role slot is checked first.
  // The debug form wraps the slot name in quotes inside UninitializedField(...).
  auto none = ChatMessageBuilder().build();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (ChatMessageBuilderError{K::UninitializedField, "role"}));
  EXPECT_EQ(none.error().debug_string(), R"(UninitializedField("role"))");

  auto no_content = ChatMessageBuilder().role(Role::User).build();
  ASSERT_FALSE(no_content);
  EXPECT_EQ(no_content.error().debug_string(), R"(UninitializedField("content"))");

  // Content alone is not enough. The error's text field holds just the slot name.
  auto no_role = ChatMessageBuilder().content("x").build();
  ASSERT_FALSE(no_role);
  EXPECT_EQ(no_role.error().text, "role");

  // Passing std::nullopt still marks the role slot as set, so this builds. The message has no role
  // and keeps the given content, and the writer later emits that role as null.
  auto absent_role = ChatMessageBuilder().role(std::nullopt).content("hi").build();
  ASSERT_TRUE(absent_role);
  EXPECT_FALSE(absent_role->role);
  EXPECT_EQ(absent_role->content, "hi");
}

// json_name gives the lowercase spellings that the reader below also demands. display_name gives
// the same word with a capital first letter.
TEST(RoleNames, JsonAndDisplayForms) {
  EXPECT_EQ(json_name(Role::System), "system");
  EXPECT_EQ(json_name(Role::Assistant), "assistant");
  EXPECT_EQ(json_name(Role::User), "user");
  EXPECT_EQ(display_name(Role::System), "System");
  EXPECT_EQ(display_name(Role::Assistant), "Assistant");
  EXPECT_EQ(display_name(Role::User), "User");
}

// Members come out in one fixed order whatever order the setters ran: model, messages,
// temperature, top_p, n, stream, max_tokens, repetition_penalty, update_interval. Unset optional
// members are left out, while model and messages always appear, as "" and [] when unset. Floats
// print in their shortest float form, so 0.1f gives "0.1", 1e-7f gives "1e-7", and whole values
// keep ".0". n carries the largest signed 64-bit value, 9223372036854775807, unchanged.
TEST(RequestWriter, CompactBytes) {
  // Infinity has no JSON number form, and the "floats" case expects update_interval written as
  // null.
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    ChatCompletionRequest request;
    std::string json;
  } cases[] = {
      {"empty builder", ChatCompletionRequestBuilder().build(), R"({"model":"","messages":[]})"},
      {"model, messages, stream",
       ChatCompletionRequestBuilder()
           .stream(true)
           .messages({user("hi")})
           .model("GigaChat:latest")
           .build(),
       R"({"model":"GigaChat:latest","messages":[{"role":"user","content":"hi"}],"stream":true})"},
      {"absent role is null",
       ChatCompletionRequestBuilder().messages({ChatMessage{std::nullopt, "x"}}).build(),
       R"({"model":"","messages":[{"role":null,"content":"x"}]})"},
      {"floats",
       ChatCompletionRequestBuilder()
           .temperature(0.1f)
           .top_p(1.0f)
           .repetition_penalty(1e-7f)
           .update_interval(inf)
           .build(),
       R"({"model":"","messages":[],"temperature":0.1,"top_p":1.0,"repetition_penalty":1e-7,"update_interval":null})"},
      {"every member, in table order whatever the setter order",
       ChatCompletionRequestBuilder()
           .update_interval(0.25f)
           .repetition_penalty(1.5f)
           .max_tokens(-1)
           .stream(false)
           .n(9223372036854775807LL)
           .top_p(0.5f)
           .temperature(2.0f)
           .messages({ChatMessage{Role::System, "be \"brief\"\n"}, user("ok")})
           .model("m")
           .build(),
       R"({"model":"m","messages":[{"role":"system","content":"be \"brief\"\n"},)"
       R"({"role":"user","content":"ok"}],"temperature":2.0,"top_p":0.5,"n":9223372036854775807,)"
       R"("stream":false,"max_tokens":-1,"repetition_penalty":1.5,"update_interval":0.25})"},
      {"text as UTF-8, controls escaped",
       ChatCompletionRequestBuilder()
           .messages({ChatMessage{Role::Assistant, "Привет \x01\t"}})
           .build(),
       "{\"model\":\"\",\"messages\":[{\"role\":\"assistant\",\"content\":\"Привет "
       "\\u0001\\t\"}]}"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.request), c.json) << c.name;
}

// The indented layout uses two spaces per level and ": " after each name, and it keeps the same
// member order as the compact form.
TEST(RequestWriter, IndentedBytes) {
  auto request = ChatCompletionRequestBuilder()
                     .model("GigaChat:latest")
                     .messages({ChatMessage{Role::System, "s"}, ChatMessage{std::nullopt, "u"}})
                     .stream(true)
                     .temperature(1.0f)
                     .build();
  // A null role keeps its place as "role": null rather than being dropped.
  EXPECT_EQ(to_json(request, Layout::indented),
            "{\n"
            "  \"model\": \"GigaChat:latest\",\n"
            "  \"messages\": [\n"
            "    {\n"
            "      \"role\": \"system\",\n"
            "      \"content\": \"s\"\n"
            "    },\n"
            "    {\n"
            "      \"role\": null,\n"
            "      \"content\": \"u\"\n"
            "    }\n"
            "  ],\n"
            "  \"temperature\": 1.0,\n"
            "  \"stream\": true\n"
            "}");
  // A default-constructed request gives the same two members as an empty builder, and its empty
  // messages array stays "[]" on one line.
  EXPECT_EQ(to_json(ChatCompletionRequest{}, Layout::indented),
            "{\n  \"model\": \"\",\n  \"messages\": []\n}");
}

// Entries of given are written after every typed member, in their listed order. Each value is
// pasted as raw JSON text, so "0.7" and "false" become a number and a boolean, and the nested
// object is not reindented even in the indented layout.
TEST(RequestWriter, GivenMembersComeLastAsTheyAre) {
  auto request = ChatCompletionRequestBuilder().model("M").stream(true).max_tokens(5).build();
  // Temperature is unset among the typed members here, so only this given copy of it appears in
  // the output.
  request.given = {{"temperature", "0.7"}, {"profanity_check", "false"}, {"x", R"({"a":[1]})"}};
  EXPECT_EQ(to_json(request),
            R"({"model":"M","messages":[],"stream":true,"max_tokens":5,"temperature":0.7,)"
            R"("profanity_check":false,"x":{"a":[1]}})");
  EXPECT_EQ(to_json(request, Layout::indented),
            "{\n  \"model\": \"M\",\n  \"messages\": [],\n  \"stream\": true,\n"
            "  \"max_tokens\": 5,\n  \"temperature\": 0.7,\n  \"profanity_check\": false,\n"
            "  \"x\": {\"a\":[1]}\n}");
}

// ---- reading

const std::string choice =
    R"({"message":{"content":"Hi","role":"assistant"},"index":0,"finish_reason":"stop"})";
// Totals 3, so each accepted case can check total_tokens.
const std::string usage = R"({"prompt_tokens":1,"completion_tokens":2,"total_tokens":3})";

// Wraps a choices array in an otherwise complete response, and tail adds extra members before the
// closing brace. With "[]" and no tail the text is 132 characters long, which the trailing-text
// refusals rely on.
std::string response_with(const std::string& choices, const std::string& tail = "") {
  return R"({"choices":)" + choices + R"(,"created":5,"model":"m","usage":)" + usage +
         R"(,"object":"chat.completion")" + tail + "}";
}

// Member order is free, and unknown members of any shape are skipped, including a string that
// holds "}". The whole record may also be a positional array of five items: choices, created,
// model, usage, object. Each nested record can be positional too. A role may be a string, null,
// missing, or an object whose single key is the role and whose value is null.
TEST(ResponseReader, Accepts) {
  struct Case {
    const char* name;
    std::string json;
    std::optional<Role> role;
  } cases[] = {
      {"members in order", response_with("[" + choice + "]"), Role::Assistant},
      {"members reversed",
       R"({"object":"o","usage":)" + usage + R"(,"model":"m","created":5,"choices":[)" + choice +
           "]}",
       Role::Assistant},
      {"unknown members of every kind skipped",
       response_with("[" + choice + "]",
                     R"(,"id":"r-1","x":{"deep":[1,{"a":null}],"s":"}"},"n":1.5e3)"),
       Role::Assistant},
      {"array form of the whole record",
       R"([[[{"content":"Hi","role":"assistant"},0,"stop"]],5,"m",[1,2,3],"chat.completion"])",
       Role::Assistant},
      {"role as an object with null",
       response_with(
           R"([{"message":{"content":"Hi","role":{"user":null}},"index":0,"finish_reason":"stop"}])"),
       Role::User},
      {"role null",
       response_with(
           R"([{"message":{"content":"Hi","role":null},"index":0,"finish_reason":"stop"}])"),
       std::nullopt},
      {"role missing",
       response_with(R"([{"message":{"content":"Hi"},"index":0,"finish_reason":"stop"}])"),
       std::nullopt},
      {"white space around", " \n\t" + response_with("[" + choice + "]") + "\r\n  ",
       Role::Assistant},
  };
  for (const auto& c : cases) {
    // from_json converts to false on failure, and its error carries the reader's message.
    auto r = from_json<ChatCompletionResponse>(c.json);
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    ASSERT_EQ(r->choices.size(), 1u) << c.name;
    EXPECT_EQ(r->choices[0].message.content, "Hi") << c.name;
    EXPECT_EQ(r->choices[0].message.role, c.role) << c.name;
    EXPECT_EQ(r->usage.total_tokens, 3) << c.name;
  }
}

TEST(ResponseReader, UnescapesTheText) {
  // The text is unescaped straight into the record: escapes at either end, beside each other,
  // and a long text whose last escape falls past many blocks of the unescaper.
  const std::string long_text(3 << 20, 'y');
  // json_text is pasted unchanged inside the content string, so the raw strings keep their
  // backslashes for the reader to unescape. Since 3 << 20 is 3,145,728, each long case carries
  // more than three million bytes.
  struct Case {
    const char* name;
    std::string json_text;  // as written in the JSON string
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"no escapes", "plain", "plain"},
      {"simple escapes", R"(\"q\" \\ \/ \b\f\n\r\t)", "\"q\" \\ / \b\f\n\r\t"},
      {"\\u escapes and a surrogate pair", R"(\u00e9\u0041\ud83d\ude42)",
       "\xc3\xa9"
       "A"
       "\xf0\x9f\x99\x82"},
      {"raw UTF-8 kept", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"long text ending in an escape", long_text + R"(\n)", long_text + "\n"},
      {"long text opening with an escape", R"(\t)" + long_text, "\t" + long_text},
  };
  for (const auto& c : cases) {
    auto r = from_json<ChatCompletionResponse>(response_with(
        R"([{"message":{"content":")" + c.json_text + R"("},"index":0,"finish_reason":"s"}])"));
    ASSERT_TRUE(r) << c.name << ": " << r.error().message;
    ASSERT_EQ(r->choices.size(), 1u) << c.name;
    // EXPECT_TRUE on == avoids gtest printing both multi-megabyte strings when a long case fails.
    EXPECT_TRUE(r->choices[0].message.content == c.text) << c.name;
    // Model follows choices in the text, so checking it shows the reader carried on correctly past
    // the unescaped content.
    EXPECT_EQ(r->model, "m") << c.name;
  }
}

// In these cases the column is that of the first non-space character where the fault is found, or
// one past the last character read when the text ends or a closing brace lacks a member. For
// example, " x" after the 132-character response puts x at column 134, and "{}" puts its brace at
// 133. A bad string is placed one past its closing quote: content begins at column 35, so "a\x41"
// ends at 41 and the error says 42.
TEST(ResponseReader, Refuses) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;  // the exact reader text
  } cases[] = {
      {"missing usage", R"({"choices":[],"created":5,"model":"m","object":"o"})",
       "missing field `usage` at line 1 column 52"},
      {"choice missing finish_reason", response_with(R"([{"message":{"content":"x"},"index":0}])"),
       "missing field `finish_reason` at line 1 column 50"},
      {"duplicate member", R"({"model":"a","model":"b"})",
       "duplicate field `model` at line 1 column 22"},
      {"role not one of the three",
       response_with(
           R"([{"message":{"content":"x","role":"function"},"index":0,"finish_reason":"s"}])"),
       "unknown variant `function`, expected one of `system`, `assistant`, `user` at line 1 column "
       "46"},
      {"role in capitals",
       response_with(
           R"([{"message":{"content":"x","role":"User"},"index":0,"finish_reason":"s"}])"),
       "unknown variant `User`, expected one of `system`, `assistant`, `user` at line 1 column 46"},
      {"role object with a value",
       response_with(
           R"([{"message":{"content":"x","role":{"user":1}},"index":0,"finish_reason":"s"}])"),
       "invalid type: number, expected unit at line 1 column 54"},
      {"negative index",
       response_with(R"([{"message":{"content":"x"},"index":-1,"finish_reason":"s"}])"),
       "invalid value: integer `-1`, expected u32 at line 1 column 48"},
      {"index past u32",
       response_with(R"([{"message":{"content":"x"},"index":4294967296,"finish_reason":"s"}])"),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 48"},
      {"fraction",
       response_with(R"([{"message":{"content":"x"},"index":0.5,"finish_reason":"s"}])"),
       "invalid type: floating point, expected u32 at line 1 column 48"},
      {"tokens past i32",
       R"({"choices":[],"created":5,"model":"m","object":"o","usage":{"prompt_tokens":2147483648,"completion_tokens":0,"total_tokens":0}})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 77"},
      {"created past i64", R"({"created":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 12"},
      {"string for a number", R"({"created":"5"})",
       "invalid type: string, expected i64 at line 1 column 12"},
      {"content null",
       response_with(R"([{"message":{"content":null},"index":0,"finish_reason":"s"}])"),
       "invalid type: null, expected a string at line 1 column 35"},
      {"array form too short", R"([[],5,"m"])",
       "invalid length 3, expected struct ChatCompletionResponse with 5 elements at line 1 column "
       "11"},
      {"array form too long", R"([[],5,"m",[1,2,3],"o",6])",
       "invalid length 6, expected struct ChatCompletionResponse with 5 elements at line 1 column "
       "23"},
      {"trailing text", response_with("[]") + " x", "trailing characters at line 1 column 134"},
      {"second value", response_with("[]") + "{}", "trailing characters at line 1 column 133"},
      {"not an object", R"("hello")",
       "invalid type: string, expected struct ChatCompletionResponse at line 1 column 1"},
      {"empty", "", "EOF while parsing a value at line 1 column 1"},
      {"cut short", "{\n  \"choices\": [", "EOF while parsing a value at line 2 column 15"},
      {"line and column after line breaks", "{\n\"created\": 1,\n\"created\": 2}",
       "duplicate field `created` at line 3 column 12"},
      {"invalid UTF-8", "{\"model\":\"a\xff\"}", "invalid UTF-8 at line 1 column 12"},
      {"unknown escape in the text",
       response_with(R"([{"message":{"content":"a\x41"},"index":0,"finish_reason":"s"}])"),
       "Problem while parsing a string at line 1 column 42"},
      {"lone surrogate in the text",
       response_with(R"([{"message":{"content":"\ud83d"},"index":0,"finish_reason":"s"}])"),
       "Problem while parsing a string at line 1 column 43"},
  };
  // Every refusal must match its text exactly, so a change in the reader's wording or positions
  // shows up here.
  for (const auto& c : cases) {
    auto r = from_json<ChatCompletionResponse>(c.json);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

// In stream chunks, finish_reason may be missing or null, and both read as empty. Usage may carry
// only prompt_tokens. Delta content is still required, even when it is "".
TEST(StreamChunkReader, OptionalAndRequiredMembers) {
  auto ok = from_json<ChatCompletionStreamResponse>(
      R"({"choices":[{"delta":{"content":"a"},"index":1},{"delta":{"content":"b","role":"assistant"},"index":2,"finish_reason":"stop"},{"delta":{"content":""},"index":3,"finish_reason":null}],"created":1,"model":"m","object":"o","usage":{"prompt_tokens":1}})");
  ASSERT_TRUE(ok) << ok.error().message;
  ASSERT_EQ(ok->choices.size(), 3u);
  EXPECT_EQ(ok->choices[0].finish_reason, std::nullopt);
  EXPECT_EQ(ok->choices[1].finish_reason, "stop");
  EXPECT_EQ(ok->choices[1].delta.role, Role::Assistant);
  EXPECT_EQ(ok->choices[2].finish_reason, std::nullopt);

  auto no_content = from_json<ChatCompletionStreamResponse>(
      R"({"choices":[{"delta":{"role":"assistant"},"index":0}],"created":1,"model":"m","object":"o"})");
  // Column 42 is one past the delta's closing brace, where the missing content is noticed.
  ASSERT_FALSE(no_content);
  EXPECT_EQ(no_content.error().message, "missing field `content` at line 1 column 42");
}

// expires_at is unsigned 64-bit, so its maximum 18446744073709551615 is read. The positional form
// [access_token, expires_at] accepts 2^63, which is past any signed 64-bit value.
TEST(TokenReaders, WidthsAndForms) {
  auto far = from_json<AccessToken>(R"({"expires_at":18446744073709551615,"access_token":"t"})");
  ASSERT_TRUE(far);
  EXPECT_EQ(far->expires_at, 18446744073709551615ULL);
  auto array = from_json<AccessToken>(R"(["t", 9223372036854775808])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->expires_at, 9223372036854775808ULL);

  struct Case {
    std::string json;
    std::string error;
  } refused[] = {
      {R"({"access_token":"t","expires_at":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 34"},
      {R"({"access_token":"t","expires_at":1.0})",
       "invalid type: floating point, expected u64 at line 1 column 34"},
      {R"({"access_token":"t","expires_at":18446744073709551616})",
       "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 34"},
      {R"({"access_token":"t"})", "missing field `expires_at` at line 1 column 21"},
  };
  // Negative values, fractions, 2^64 and a missing expires_at are all refused. Value faults point
  // at column 34, where the number starts.
  for (const auto& c : refused) {
    auto r = from_json<AccessToken>(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().message, c.error) << c.json;
  }

  // code is signed 32-bit: its minimum -2147483648 is read, while 2^31 is refused at column 9,
  // where that value starts.
  auto code = from_json<ErrorResponse>(R"({"message":"m","code":-2147483648})");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->code, -2147483648);
  auto wide = from_json<ErrorResponse>(R"({"code":2147483648,"message":"m"})");
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message,
            "invalid value: integer `2147483648`, expected i32 at line 1 column 9");
}

// Samples with body_text are read verbatim, so their exact spacing and escapes reach the reader.
// The others are re-serialised from their parsed body.
TEST(Readers, ServiceSamples) {
  const auto& v = gc::vectors();
  for (const auto& c : v["chat_completion"]) {
    const std::string text =
        c.contains("body_text") ? c["body_text"].get<std::string>() : c["body"].dump();
    auto r = from_json<ChatCompletionResponse>(text);
    ASSERT_TRUE(r) << c["name"] << ": " << r.error().message;
    ASSERT_FALSE(r->choices.empty());
    EXPECT_EQ(r->choices[0].message.role, Role::Assistant);
    EXPECT_EQ(r->choices[0].finish_reason, "stop");
    if (c.contains("expected_content")) {
      EXPECT_EQ(r->choices[0].message.content, c["expected_content"].get<std::string>());
    }
  }
  for (const auto& c : v["chat_completion_stream"]) {
    std::string content;
    for (const auto& payload : c["payloads"]) {
      // "[DONE]" is not JSON, so it is skipped rather than parsed.
      if (payload == "[DONE]") continue;
      auto r = from_json<ChatCompletionStreamResponse>(payload.get<std::string>());
      ASSERT_TRUE(r) << c["name"] << ": " << r.error().message;
      // Content is joined across every chunk and every choice in order, then compared with the
      // whole expected text.
      for (const auto& ch : r->choices) content += ch.delta.content;
    }
    EXPECT_EQ(content, c["expected_content"].get<std::string>()) << c["name"];
  }
  for (const auto& c : v["token_response"]) {
    auto r = from_json<AccessToken>(c["body"].dump());
    ASSERT_TRUE(r) << c["name"];
    // The expected expiry is read back as uint64 from the same sample, so even large values are
    // compared at full width.
    EXPECT_EQ(r->expires_at, c["body"]["expires_at"].get<std::uint64_t>());
  }
  for (const auto& c : v["token_errors"]) {
    auto r = from_json<ErrorResponse>(c["body"].dump());
    ASSERT_TRUE(r) << c["name"];
    EXPECT_EQ(r->message, c["body"]["message"].get<std::string>());
  }
}

}  // namespace
