// The Ollama back end as the end-to-end tables see it: lines of JSON records, the last one
// "done", and its errors as records or bodies of their own.

#include <nlohmann/json.hpp>

#include "e2e/modes.hpp"
#include "e2e/ollama_cast.hpp"

namespace test {
namespace {

using nlohmann::json;

// The Ollama back end's answers to the tables' questions, handed out as one static instance by
// ollama_mode. Its settings give the port apart from the URL. A whole answer is one JSON record
// whose "done" follows `complete`; a streamed one is a newline-ended record per text. Errors are
// "error" records whether whole or streamed, and since a whole answer says whether it is done,
// cut_short names a body as well as a stream.
class Ollama final : public BackEnd {
 public:
  std::string name() const override { return "ollama"; }
  std::string model() const override { return "ollama/m"; }
  std::string path() const override { return "/api/generate"; }
  std::string stream_type() const override { return "application/x-ndjson"; }

  std::string section(const std::string& url, std::uint16_t port) const override {
    return "[ollama]\nmodel = \"x\"\napi_url = \"" + url +
           "\"\napi_port = " + std::to_string(port) + "\n";
  }

  std::vector<std::string> body(const std::vector<std::string>& texts, bool complete,
                                bool stream) const override {
    if (!stream) {
      std::string all;
      for (const std::string& t : texts) all += t;
      // json(all).dump() quotes and escapes the joined text, so quotes or backslashes in it still
      // leave the record valid JSON.
      return {R"({"model":"m","created_at":"c","response":)" + json(all).dump() + R"(,"done":)" +
              (complete ? "true" : "false") + "}"};
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // For texts {"one","two"} with complete, the records say done false then true; with complete
      // false, both say false; empty texts give no records at all.
      const bool last = i + 1 == texts.size();
      out.push_back(R"({"model":"m","created_at":"c","response":)" + json(texts[i]).dump() +
                    R"(,"done":)" + (last && complete ? "true" : "false") + "}\n");
    }
    return out;
  }
  // The first record's response is a number, not text, the second is unfinished JSON, and neither
  // says done.
  std::string skipped_records() const override { return "{\"response\":1}\n{\"x\"\n"; }
  std::optional<std::vector<std::string>> error_report(const std::string& words,
                                                       bool) const override {
    return std::vector<std::string>{R"({"error":")" + words + "\"}\n"};
  }
  bool whole_says_done() const override { return true; }

  std::string body_beside(const std::string& x, bool stream) const override {
    const std::string record = R"({"x":)" + x +
                               R"(,"model":"m","created_at":"c","response":"ok","done":)" +
                               (stream ? "false" : "true") + "}";
    // Whole, the record itself says done true; streamed, it says false and is followed by
    // ollama_record with empty text and true.
    return stream ? record + "\n" + ollama_record("", true) : record;
  }
  // A streamed record that cannot be read is passed over: the answer ends without its text,
  // and nothing is said, as the record that says done came.
  Refusal json_refusal(const std::string& cause, const std::string&, bool stream) const override {
    // The expected exit status is 0 and standard error is empty.
    if (stream) return {0, ""};
    return {3, "Ollama error: Invalid response: invalid JSON: " + cause + "\n"};
  }

  std::string failure_prefix(bool) const override { return "Ollama error: "; }
  std::string read_failure_prefix(bool) const override {
    return "Ollama error: Failed to read response: ";
  }
  std::string redirected(unsigned, const std::string&, const std::string& body, const std::string&,
                         bool) const override {
    return "Ollama error: " + body + "\n";
  }
  std::string cut_short(bool stream) const override {
    return std::string("Ollama error: the answer was cut short: the ") +
           (stream ? "stream" : "body") + " ended before a record with \"done\": true\n";
  }
};

}  // namespace

const BackEnd& ollama_mode() {
  static const Ollama mode;
  return mode;
}

}  // namespace test
