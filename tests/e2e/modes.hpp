#pragma once
// What the end-to-end tests of failing and hostile servers share: the four ways of casting (each
// back end, whole and streamed), the bodies they are fed, and whether the binary under test is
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

enum class Backend { ollama, giga };

/// A back end and an answer mode.
struct Mode {
  Backend backend;
  bool stream;

  std::string name() const {
    return std::string(backend == Backend::ollama ? "ollama" : "giga") +
           (stream ? " streamed" : " whole");
  }
  std::string model() const { return backend == Backend::ollama ? "ollama/m" : "giga"; }
  /// The Content-Type of the answer.
  std::string type() const {
    if (!stream) return "application/json";
    return backend == Backend::ollama ? "application/x-ndjson" : "text/event-stream";
  }
  /// The exit status of an answer that fails after it began: a GigaChat stream ends with an
  /// error item (1), everything else is fatal (3).
  int failure_status() const { return backend == Backend::giga && stream ? 1 : 3; }
  /// Standard output after the announcement when the texts "one" and "two" arrived whole.
  std::string answered(const std::string& text = "onetwo") const {
    if (stream) return text;
    if (backend == Backend::ollama) return text + "\n";
    return "Used tokens: 3\nUser: why is the sky blue?\nAssistant: " + text + "\n";
  }
};

inline const std::vector<Mode> kModes = {{Backend::ollama, false},
                                         {Backend::ollama, true},
                                         {Backend::giga, false},
                                         {Backend::giga, true}};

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

}  // namespace test
