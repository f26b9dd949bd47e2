// The GigaChat back end as the end-to-end tables see it: a token first, then chat completions
// (chunks as events, "[DONE]" at the end); its failures worded as the names of error kinds, a
// stream's own ending with an error item (exit status 1).

#include <nlohmann/json.hpp>

#include "e2e/giga_cast.hpp"
#include "e2e/modes.hpp"

namespace test {
namespace {

using nlohmann::json;

class GigaChat final : public BackEnd {
 public:
  std::string name() const override { return "gigachat"; }
  std::string model() const override { return "giga"; }
  std::string path() const override { return "/api/v1/chat/completions"; }
  std::string first_path() const override { return "/api/v2/oauth"; }
  std::string stream_type() const override { return "text/event-stream"; }

  std::string section(const std::string& url, std::uint16_t) const override {
    return "[giga]\nauth_token = \"" + kGigaCredential + "\"\nauth_url = \"" + url +
           "/api/v2/oauth\"\napi_base_url = \"" + url + "/api/v1\"\n";
  }
  std::vector<std::string> secrets() const override { return {kGigaCredential}; }
  std::vector<std::string> obtained() const override { return {kGigaAccess}; }
  std::vector<Script> prelude() const override { return {giga_token_reply()}; }
  std::vector<std::string> prelude_types() const override {
    return {"application/x-www-form-urlencoded"};
  }

  std::vector<std::string> body(const std::vector<std::string>& texts, bool complete,
                                bool stream) const override {
    if (!stream) {
      std::string all;
      for (const std::string& t : texts) all += t;
      return {R"({"choices":[{"message":{"role":"assistant","content":)" + json(all).dump() +
              R"(},"index":0,"finish_reason":"stop"}],"created":1,"model":"G",)"
              R"("object":"chat.completion","usage":{"prompt_tokens":1,)"
              R"("completion_tokens":2,"total_tokens":3}})"};
    }
    std::vector<std::string> out;
    for (const std::string& t : texts) out.push_back(giga_event(t));
    if (complete) out.push_back(kDone);
    return out;
  }
  /// A whole answer shows the tokens used and the exchange.
  std::string answered(const std::string& text, bool stream) const override {
    if (stream) return text;
    return "Used tokens: 3\nUser: why is the sky blue?\nAssistant: " + text + "\n";
  }
  std::optional<std::vector<std::string>> error_report(const std::string& words,
                                                       bool stream) const override {
    // Streamed, a chunk that cannot be read, shown as an error item; then no end.
    if (stream) return std::vector<std::string>{"data: {\"" + words + "\n\n"};
    return std::vector<std::string>{R"({"error":{"message":")" + words + R"("}})"};
  }

  int failure_status(bool stream) const override { return stream ? 1 : 3; }
  std::string body_beside(const std::string& x, bool stream) const override {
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
  // A chunk that cannot be read is the stream's error item, and the stream goes on.
  Refusal json_refusal(const std::string&, const std::string& placed, bool stream) const override {
    if (stream) return {0, "StreamError(\"" + placed};
    return {3, "JSONDeserializationError(\"" + placed};
  }

  std::string failure_prefix(bool stream) const override {
    return stream ? "StreamError(\"" : "HttpError(\"";
  }
  std::string unreadable_prefix(bool stream) const override {
    return stream ? failure_prefix(stream) : "JSONDeserializationError(\"";
  }
  std::string in_message(const std::string& words) const override {
    std::string out;
    for (char c : words) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  }
  /// The token is asked for first, whole or streamed.
  std::string network_failure(const std::string& words, bool) const override {
    return "HttpError(\"" + in_message(words) + "\")\n";
  }
  bool shows_server_words() const override { return false; }
  std::string redirected(unsigned status, const std::string& reason, const std::string&,
                         const std::string& url, bool stream) const override {
    // Streamed, the status is refused; whole, the body is read as an answer and is not one.
    if (!stream) return "JSONDeserializationError(\"";
    return "StreamError(\"Invalid status code: " + std::to_string(status) + " " + reason +
           " for url (" + url + ")\")\n";
  }
  std::string cut_short(bool) const override { return "StreamError(\"Stream ended\")\n"; }
};

}  // namespace

const BackEnd& gigachat_mode() {
  static const GigaChat mode;
  return mode;
}

}  // namespace test
