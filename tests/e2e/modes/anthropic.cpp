// The Messages API back end as the end-to-end tables see it: its key in the per-user settings,
// a whole answer as a message of content blocks, a stream of typed events ending with
// message_stop, an error as a refused status or an error event.

#include <nlohmann/json.hpp>

#include "e2e/anthropic_cast.hpp"
#include "e2e/modes.hpp"

namespace test {
namespace {

using nlohmann::json;

class Messages final : public BackEnd {
 public:
  std::string name() const override { return "anthropic"; }
  std::string model() const override { return "anthropic/m"; }
  std::string path() const override { return "/v1/messages"; }
  std::string stream_type() const override { return "text/event-stream"; }

  std::string section(const std::string& url, std::uint16_t) const override {
    return "[anthropic]\napi_url = \"" + url + "/v1\"\napi_key = \"" + kAnthropicKey + "\"\n";
  }
  bool per_user() const override { return true; }
  std::vector<std::string> secrets() const override { return {kAnthropicKey}; }

  std::vector<std::string> body(const std::vector<std::string>& texts, bool complete,
                                bool stream) const override {
    if (!stream) {
      std::string all;
      for (const std::string& t : texts) all += t;
      const json message = {{"id", "msg_1"},
                            {"type", "message"},
                            {"role", "assistant"},
                            {"model", "m"},
                            {"content", {{{"type", "text"}, {"text", all}}}},
                            {"stop_reason", "end_turn"},
                            {"usage", {{"input_tokens", 5}, {"output_tokens", 3}}}};
      return {message.dump()};
    }
    std::vector<std::string> out;
    for (const std::string& t : texts) out.push_back(anthropic_delta(t));
    if (complete) out.push_back(anthropic_stop_reason("end_turn") + kAnthropicStop);
    return out;
  }
  std::optional<std::vector<std::string>> error_report(const std::string& words,
                                                       bool stream) const override {
    // A whole answer's errors come with a refused status only.
    if (!stream) return std::nullopt;
    return std::vector<std::string>{
        "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
        "\"message\":\"" +
        words + "\"}}\n\n"};
  }

  std::string body_beside(const std::string& x, bool stream) const override {
    if (stream)
      return "event: content_block_delta\ndata: {\"x\":" + x +
             R"(,"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"ok"}})"
             "\n\n" +
             anthropic_stop_reason("end_turn") + kAnthropicStop;
    return R"({"x":)" + x +
           R"(,"id":"msg_1","type":"message","role":"assistant","model":"m",)"
           R"("content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn"})";
  }
  // An event that cannot be read is skipped with a warning and the stream goes on to its end
  // (an answer without text is still an answer here). Its reader words a JSON fault as "not
  // valid JSON (…)" and the nesting bound as it stands.
  Refusal json_refusal(const std::string& cause, const std::string&, bool stream) const override {
    const std::string why = cause.starts_with("nested") ? cause : "not valid JSON (" + cause;
    if (stream) return {0, "Anthropic warning: skipped event 1 (content_block_delta, " + why};
    return {3, "Anthropic error: the answer is not a message: " + why};
  }

  std::string failure_prefix(bool) const override { return "Anthropic error: "; }
  std::string read_failure_prefix(bool) const override {
    return "Anthropic error: Failed to read response: ";
  }
  std::string redirected(unsigned status, const std::string& reason, const std::string& body,
                         const std::string&, bool) const override {
    return "Anthropic error: " + std::to_string(status) + " " + reason + ": " + body + "\n";
  }
  std::string cut_short(bool) const override {
    return "Anthropic error: the answer was cut short: the stream ended before message_stop\n";
  }
};

}  // namespace

const BackEnd& anthropic_mode() {
  static const Messages mode;
  return mode;
}

}  // namespace test
