#pragma once
// What the end-to-end tests of failing and hostile servers share: the ways of casting (each
// back end, whole and streamed; a back end added here joins every table that loops over them),
// the bodies they are fed, and whether the binary under test is
// instrumented (memory figures then mean nothing).

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

namespace test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kInstrumented = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kInstrumented = true;
#else
inline constexpr bool kInstrumented = false;
#endif
#else
inline constexpr bool kInstrumented = false;
#endif

enum class Backend { ollama, giga, openai };

/// What an answer refused for its JSON gives: the exit status and how standard error begins.
struct Refusal {
  int status;
  std::string err;
};

/// A back end and an answer mode.
struct Mode {
  Backend backend;
  bool stream;

  std::string name() const {
    const char* names[] = {"ollama", "giga", "openai"};
    return std::string(names[static_cast<int>(backend)]) + (stream ? " streamed" : " whole");
  }
  std::string model() const {
    const char* models[] = {"ollama/m", "giga", "openai/m"};
    return models[static_cast<int>(backend)];
  }
  /// The path the answer is asked for at.
  std::string path() const {
    const char* paths[] = {"/api/generate", "/api/v1/chat/completions", "/v1/chat/completions"};
    return paths[static_cast<int>(backend)];
  }
  /// The Content-Type of the answer.
  std::string type() const {
    if (!stream) return "application/json";
    return backend == Backend::ollama ? "application/x-ndjson" : "text/event-stream";
  }
  /// The exit status of an answer that fails after it began: a GigaChat stream ends with an
  /// error item (1), everything else is fatal (3).
  int failure_status() const { return backend == Backend::giga && stream ? 1 : 3; }
  /// How standard error begins when the answer fails: the back end's own form.
  std::string failure_prefix() const {
    if (backend == Backend::ollama) return "Ollama error: ";
    if (backend == Backend::openai) return "OpenAI error: ";
    return stream ? "StreamError(\"" : "HttpError(\"";
  }
  /// Standard output after the announcement when the texts "one" and "two" arrived whole.
  std::string answered(const std::string& text = "onetwo") const {
    if (stream) return text;
    if (backend != Backend::giga) return text + "\n";
    return "Used tokens: 3\nUser: why is the sky blue?\nAssistant: " + text + "\n";
  }
  /// The body of an answer saying `texts` in turn, one piece per record or event (streamed), or
  /// the whole body as one piece; with its end marker when `complete`.
  std::vector<std::string> body(const std::vector<std::string>& texts, bool complete = true) const;
  /// The body of an answer saying "ok" whose record or event holding the text also holds the
  /// member "x" with the value `x`, written first so that it is read before the text.
  std::string body_beside(const std::string& x) const;
  /// What body_beside() gives when its "x" is not JSON: `cause` is the JSON reader's words for
  /// the fault ("expected a value"), `giga_cause` GigaChat's own, with where it was found
  /// ("expected value at line 1 column 6"). A streamed Ollama record that cannot be read is
  /// passed over (the answer then ends without its text: nothing on standard error, as the
  /// record that says done came); a GigaChat chunk is reported as the stream's error item and
  /// the stream goes on; a chat-completions chunk is skipped with a warning, and the answer,
  /// left without text, fails.
  Refusal json_refusal(const std::string& cause, const std::string& giga_cause) const;
};

inline const std::vector<Mode> kModes = {{Backend::ollama, false}, {Backend::ollama, true},
                                         {Backend::giga, false},   {Backend::giga, true},
                                         {Backend::openai, false}, {Backend::openai, true}};

/// `bytes` as one chunk of a chunked body.
inline std::string chunk(const std::string& bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", bytes.size());
  return size + ("\r\n" + bytes + "\r\n");
}

/// One GigaChat stream chunk carrying `text`, as an event.
inline std::string giga_event(const std::string& text) {
  return R"(data: {"choices":[{"delta":{"content":)" + nlohmann::json(text).dump() +
         R"(,"role":"assistant"},"index":0}],"created":1,"model":"m","object":"o"})"
         "\n\n";
}
inline const std::string kDone = "data: [DONE]\n\n";

/// One chat-completions stream chunk carrying `text`, as an event.
inline std::string openai_event(const std::string& text) {
  return R"(data: {"choices":[{"index":0,"delta":{"content":)" + nlohmann::json(text).dump() +
         "}}]}\n\n";
}
inline const std::string kOpenAIEnd =
    "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
    "data: [DONE]\n\n";

inline std::vector<std::string> Mode::body(const std::vector<std::string>& texts,
                                           bool complete) const {
  using nlohmann::json;
  std::vector<std::string> out;
  if (!stream) {
    std::string all;
    for (const std::string& t : texts) all += t;
    if (backend == Backend::ollama)
      out.push_back(R"({"model":"m","created_at":"c","response":)" + json(all).dump() +
                    R"(,"done":)" + (complete ? "true" : "false") + "}");
    else if (backend == Backend::giga)
      out.push_back(R"({"choices":[{"message":{"role":"assistant","content":)" + json(all).dump() +
                    R"(},"index":0,"finish_reason":"stop"}],"created":1,"model":"G",)"
                    R"("object":"chat.completion","usage":{"prompt_tokens":1,)"
                    R"("completion_tokens":2,"total_tokens":3}})");
    else
      out.push_back(R"({"object":"chat.completion","choices":[{"index":0,"message":)"
                    R"({"role":"assistant","content":)" +
                    json(all).dump() + R"(},"finish_reason":"stop"}]})");
    return out;
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const bool last = i + 1 == texts.size();
    if (backend == Backend::ollama)
      out.push_back(R"({"model":"m","created_at":"c","response":)" + json(texts[i]).dump() +
                    R"(,"done":)" + (last && complete ? "true" : "false") + "}\n");
    else if (backend == Backend::giga)
      out.push_back(giga_event(texts[i]));
    else
      out.push_back(openai_event(texts[i]));
  }
  if (complete && backend == Backend::giga) out.push_back(kDone);
  if (complete && backend == Backend::openai) out.push_back(kOpenAIEnd);
  return out;
}

inline std::string Mode::body_beside(const std::string& x) const {
  if (backend == Backend::ollama) {
    const std::string record = R"({"x":)" + x +
                               R"(,"model":"m","created_at":"c","response":"ok","done":)" +
                               (stream ? "false" : "true") + "}";
    return stream ? record + "\n" + R"({"model":"m","created_at":"c","response":"","done":true})" +
                        "\n"
                  : record;
  }
  if (backend == Backend::giga) {
    if (stream)
      return R"(data: {"x":)" + x +
             R"(,"choices":[{"delta":{"content":"ok"},"index":0}],"created":1,"model":"m",)"
             R"("object":"o"})"
             "\n\n" +
             kDone;
    return R"({"x":)" + x +
           R"(,"choices":[{"message":{"role":"assistant","content":"ok"},"index":0,)"
           R"("finish_reason":"stop"}],"created":1,"model":"m","object":"chat.completion",)"
           R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})";
  }
  if (stream)
    return R"(data: {"x":)" + x + R"(,"choices":[{"index":0,"delta":{"content":"ok"}}]})" + "\n\n" +
           kOpenAIEnd;
  return R"({"x":)" + x +
         R"(,"object":"chat.completion","choices":[{"index":0,"message":)"
         R"({"role":"assistant","content":"ok"},"finish_reason":"stop"}]})";
}

inline Refusal Mode::json_refusal(const std::string& cause, const std::string& giga_cause) const {
  if (backend == Backend::ollama) {
    if (stream) return {0, ""};
    return {3, "Ollama error: Invalid response: invalid JSON: " + cause + "\n"};
  }
  if (backend == Backend::giga) {
    if (stream) return {0, "StreamError(\"" + giga_cause};
    return {3, "JSONDeserializationError(\"" + giga_cause};
  }
  if (stream) return {3, "OpenAI warning: skipped chunk 1 (not valid JSON (" + cause + ")): "};
  return {3, "OpenAI error: the answer is not a chat completion: not valid JSON (" + cause + ")"};
}

}  // namespace test
