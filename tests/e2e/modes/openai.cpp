// The chat-completions back end as the end-to-end tables see it: its key in the per-user
// settings, chunks as events ending with a finish reason and "[DONE]", error objects in bodies
// and in the stream.

#include <nlohmann/json.hpp>

#include "e2e/modes.hpp"
#include "e2e/openai_cast.hpp"

namespace test {
namespace {

using nlohmann::json;

/// The end of a complete stream: a chunk with its finish reason, then [DONE].
const std::string kEnd =
    "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n" + kOpenAIDone;

class ChatCompletions final : public BackEnd {
 public:
  std::string name() const override { return "openai"; }
  std::string model() const override { return "openai/m"; }
  std::string path() const override { return "/v1/chat/completions"; }
  std::string stream_type() const override { return "text/event-stream"; }

  std::string section(const std::string& url, std::uint16_t) const override {
    return "[openai]\napi_url = \"" + url + "/v1\"\napi_key = \"" + kOpenAIKey + "\"\n";
  }
  bool per_user() const override { return true; }
  std::vector<std::string> secrets() const override { return {kOpenAIKey}; }

  std::vector<std::string> body(const std::vector<std::string>& texts, bool complete,
                                bool stream) const override {
    if (!stream) {
      std::string all;
      for (const std::string& t : texts) all += t;
      return {R"({"object":"chat.completion","choices":[{"index":0,"message":)"
              R"({"role":"assistant","content":)" +
              json(all).dump() + R"(},"finish_reason":"stop"}]})"};
    }
    std::vector<std::string> out;
    for (const std::string& t : texts)
      out.push_back(R"(data: {"choices":[{"index":0,"delta":{"content":)" + json(t).dump() +
                    "}}]}\n\n");
    if (complete) out.push_back(kEnd);
    return out;
  }
  std::optional<std::vector<std::string>> error_report(const std::string& words,
                                                       bool stream) const override {
    if (stream)
      return std::vector<std::string>{R"(data: {"error":{"message":")" + words + "\"}}\n\n"};
    return std::vector<std::string>{R"({"error":{"message":")" + words + R"("}})"};
  }

  std::string body_beside(const std::string& x, bool stream) const override {
    if (stream)
      return R"(data: {"x":)" + x + R"(,"choices":[{"index":0,"delta":{"content":"ok"}}]})" +
             "\n\n" + kEnd;
    return R"({"x":)" + x +
           R"(,"object":"chat.completion","choices":[{"index":0,"message":)"
           R"({"role":"assistant","content":"ok"},"finish_reason":"stop"}]})";
  }
  // A chunk that cannot be read is skipped with a warning; the answer, left without text, fails.
  Refusal json_refusal(const std::string& cause, const std::string&, bool stream) const override {
    if (stream) return {3, "OpenAI warning: skipped chunk 1 (not valid JSON (" + cause + ")): "};
    return {3, "OpenAI error: the answer is not a chat completion: not valid JSON (" + cause + ")"};
  }

  std::string failure_prefix(bool) const override { return "OpenAI error: "; }
  std::string redirected(unsigned status, const std::string& reason, const std::string& body,
                         const std::string&, bool) const override {
    return "OpenAI error: " + std::to_string(status) + " " + reason + ": " + body + "\n";
  }
  std::string cut_short(bool stream) const override {
    return std::string("OpenAI error: the answer was cut short: the ") +
           (stream ? "stream" : "body") + " ended before a finish_reason or [DONE]\n";
  }
};

}  // namespace

const BackEnd& openai_mode() {
  static const ChatCompletions mode;
  return mode;
}

}  // namespace test
