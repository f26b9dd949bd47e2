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

}  // namespace test
