// The GigaChat client's readers on any bytes: the token, the token error body, the completion,
// the stream chunk and the message, and the body decoder (with a Content-Type picked from a
// table). Beyond not crashing: an error names its line and column; decoded bodies and every text
// read are valid UTF-8; each message read (alone, in a completion, in a chunk) written back
// compact or indented reads back the same; a request made of those messages, with numbers from
// the input, is written as JSON that an independent reader finds equal to it; and the stream
// chunk's fast reader either declines the text or gives exactly the general reader's value.

#include <fuzzer/FuzzedDataProvider.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "charset.hpp"
#include "check.hpp"
#include "chunk.hpp"
#include "gigachat/api.hpp"
#include "text/utf8.hpp"

namespace {

using namespace gigachat;

template <class T>
std::optional<T> read(std::string_view text) {
  auto r = from_json<T>(text);
  if (!r) {
    const std::string& m = r.error().message;
    FUZZ_CHECK(m.find(" at line ") != std::string::npos && m.find(" column ") != std::string::npos);
    return std::nullopt;
  }
  return std::move(*r);
}

bool same(const ChatMessage& a, const ChatMessage& b) {
  return a.role == b.role && a.content == b.content;
}

bool same(const ChatCompletionStreamResponse& a, const ChatCompletionStreamResponse& b) {
  if (a.created != b.created || a.model != b.model || a.object != b.object ||
      a.choices.size() != b.choices.size())
    return false;
  for (std::size_t i = 0; i < a.choices.size(); ++i) {
    const ChatStreamChoice& x = a.choices[i];
    const ChatStreamChoice& y = b.choices[i];
    if (!same(x.delta, y.delta) || x.index != y.index || x.finish_reason != y.finish_reason)
      return false;
  }
  return true;
}

void round_trip(const ChatMessage& m) {
  FUZZ_CHECK(text::is_valid_utf8(m.content));
  for (Layout layout : {Layout::compact, Layout::indented}) {
    const auto back = from_json<ChatMessage>(to_json(m, layout));
    FUZZ_CHECK(back.has_value() && same(*back, m));
  }
}

/// A float from the input: any bit pattern (NaN and the infinities included).
std::optional<float> any_float(FuzzedDataProvider& fdp) {
  if (!fdp.ConsumeBool()) return std::nullopt;
  const auto bits = fdp.ConsumeIntegral<std::uint32_t>();
  float f;
  static_assert(sizeof f == sizeof bits);
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

void check_float(const nlohmann::json& j, const char* key, const std::optional<float>& v) {
  if (!v) {
    FUZZ_CHECK(!j.contains(key));
    return;
  }
  const auto& w = j.at(key);
  if (!std::isfinite(*v)) {
    FUZZ_CHECK(w.is_null());
    return;
  }
  FUZZ_CHECK(w.is_number());
  FUZZ_CHECK(static_cast<float>(w.get<double>()) == *v);
}

void check_request(const ChatCompletionRequest& r, const std::string& written) {
  const auto j = nlohmann::json::parse(written);  // throws, and so crashes, on invalid JSON
  FUZZ_CHECK(j.at("model") == r.model);
  const auto& messages = j.at("messages");
  FUZZ_CHECK(messages.is_array() && messages.size() == r.messages.size());
  for (std::size_t i = 0; i < r.messages.size(); ++i) {
    const auto& m = messages[i];
    FUZZ_CHECK(m.size() == 2 && m.at("content") == r.messages[i].content);
    if (r.messages[i].role)
      FUZZ_CHECK(m.at("role") == json_name(*r.messages[i].role));
    else
      FUZZ_CHECK(m.at("role").is_null());
  }
  check_float(j, "temperature", r.temperature);
  check_float(j, "top_p", r.top_p);
  check_float(j, "repetition_penalty", r.repetition_penalty);
  check_float(j, "update_interval", r.update_interval);
  FUZZ_CHECK(r.n ? j.at("n") == *r.n : !j.contains("n"));
  FUZZ_CHECK(r.max_tokens ? j.at("max_tokens") == *r.max_tokens : !j.contains("max_tokens"));
  FUZZ_CHECK(r.stream ? j.at("stream") == *r.stream : !j.contains("stream"));
}

constexpr const char* content_types[] = {
    nullptr,
    "application/json",
    "application/json; charset=utf-8",
    "application/json; charset=UTF-16LE",
    "application/json;charset=\"utf-16be\"",
    "text/plain; charset=windows-1251",
    "text/plain; format=flowed; charset=koi8-r",
    "text/html; charset=shift_jis",
    "text/html; charset=iso-8859-1",
    "text/plain; charset=no-such-charset",
    "text/plain; charset=",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  // Numbers and choices come from the end of the input, the JSON text from the rest.
  const auto type_index = fdp.ConsumeIntegralInRange<std::size_t>(0, std::size(content_types) - 1);
  ChatCompletionRequest request;
  request.temperature = any_float(fdp);
  request.top_p = any_float(fdp);
  request.repetition_penalty = any_float(fdp);
  request.update_interval = any_float(fdp);
  if (fdp.ConsumeBool()) request.n = fdp.ConsumeIntegral<std::int64_t>();
  if (fdp.ConsumeBool()) request.max_tokens = fdp.ConsumeIntegral<std::int64_t>();
  if (fdp.ConsumeBool()) request.stream = fdp.ConsumeBool();
  const std::string body = fdp.ConsumeRemainingBytesAsString();

  const char* type = content_types[type_index];
  constexpr std::size_t limit = 1 << 16;
  const auto decoded =
      decode_body(body, type ? std::optional<std::string_view>(type) : std::nullopt, limit);
  FUZZ_CHECK(!decoded || (text::is_valid_utf8(*decoded) && decoded->size() <= limit));
  if (type) {
    const auto charset = charset_of(type);
    FUZZ_CHECK(!charset || charset->find(';') == std::string::npos);
  }

  if (auto token = read<AccessToken>(body)) FUZZ_CHECK(text::is_valid_utf8(token->access_token));
  if (auto refusal = read<ErrorResponse>(body)) FUZZ_CHECK(text::is_valid_utf8(refusal->message));
  if (auto message = read<ChatMessage>(body)) {
    round_trip(*message);
    request.messages.push_back(*message);
  }
  if (auto completion = read<ChatCompletionResponse>(body)) {
    FUZZ_CHECK(text::is_valid_utf8(completion->model) && text::is_valid_utf8(completion->object));
    request.model = completion->model;
    for (const ChatChoice& choice : completion->choices) {
      FUZZ_CHECK(text::is_valid_utf8(choice.finish_reason));
      round_trip(choice.message);
      request.messages.push_back(choice.message);
    }
  }
  {
    ChatCompletionStreamResponse fast;
    if (read_chunk_fast(body, fast)) {
      const auto general = read_chunk_general(body);
      FUZZ_CHECK(general.has_value());
      FUZZ_CHECK(same(fast, *general));
    }
  }
  if (auto chunk = read<ChatCompletionStreamResponse>(body)) {
    FUZZ_CHECK(text::is_valid_utf8(chunk->model) && text::is_valid_utf8(chunk->object));
    request.model = chunk->model;
    for (const ChatStreamChoice& choice : chunk->choices) {
      if (choice.finish_reason) FUZZ_CHECK(text::is_valid_utf8(*choice.finish_reason));
      round_trip(choice.delta);
      request.messages.push_back(choice.delta);
    }
  }
  if (request.model.empty() && decoded) request.model = text::lossy_utf8(decoded->substr(0, 64));

  const std::string compact = to_json(request);
  const std::string indented = to_json(request, Layout::indented);
  FUZZ_CHECK(compact.find('\n') == std::string::npos);
  check_request(request, compact);
  check_request(request, indented);
  return 0;
}
