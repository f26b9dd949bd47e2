/*
 * Tests how the Ollama back end writes its generate request and builds its endpoint. body() turns
 * an ollama::Request into JSON text through write_json, and sent() goes one step earlier, building
 * the request through an OllamaStrategy set up with cast_options(). expected() assembles the exact
 * body that such a strategy sends, around kOptions, so a change in member order, escaping or
 * defaults shows up as a byte difference. Other tests cover how given options merge into the fixed
 * options object, how user_text joins the prompts, and how generate_endpoint forms the URL or
 * throws Fatal.
 */
#include "backend/ollama.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fatal.hpp"
#include "net/url.hpp"

namespace brolt {
namespace {

// The options object as written for cast_options(), by the evidence of the given-options test
// below: every member in a fixed order, unset ones as null, and only repeat_penalty, temperature,
// top_k and top_p carrying values.
const std::string kOptions =
    R"({"mirostat":null,"mirostat_eta":null,"mirostat_tau":null,"num_ctx":null,"num_gqa":null,)"
    R"("num_gpu":null,"num_thread":null,"repeat_last_n":null,"repeat_penalty":1.5,)"
    R"("temperature":0.1,"seed":null,"stop":null,"tfs_z":null,"num_predict":null,"top_k":25,)"
    R"("top_p":0.25})";

// write_json appends to its output, so each body starts from an empty string.
std::string body(const ollama::Request& request) {
  std::string out;
  ollama::write_json(out, request);
  return out;
}

/// The body an OllamaStrategy sends for these texts.
std::string sent(const std::string& model, const std::string& input, const std::string& system,
                 const std::string& user, bool stream) {
  const OllamaStrategy strategy{"http://localhost", 11434, cast_options(), {}, {}};
  // The record's fields go in the order model, input, system, user, stream; the request's prompt
  // is the user prompt and input joined, as the last case of the next test shows.
  return body(strategy.request(CastRecord{model, input, system, user, stream}));
}

std::string expected(const std::string& model_json, const std::string& prompt_json,
                     const std::string& system_json, bool stream) {
  // The strategy sets no images, template, context, format or keep_alive, so those are always the
  // empty array and nulls here; only the model, prompt, system and stream flag vary.
  return R"({"model":)" + model_json + R"(,"prompt":)" + prompt_json +
         R"(,"images":[],"options":)" + kOptions + R"(,"system":)" + system_json +
         R"(,"template":null,"context":null,"format":null,"keep_alive":null,"stream":)" +
         (stream ? "true" : "false") + "}";
}

TEST(OllamaRequest, WrittenByteForByte) {
  struct Case {
    const char* name;
    std::string model, input, system, user;
    bool stream;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"whole answer", "llama3.1", "why is the sky blue?", "Be brief.", "", false,
       expected(R"("llama3.1")", R"("why is the sky blue?")", R"("Be brief.")", false)},
      {"streamed", "mistral:7b", "hi", "s", "", true,
       expected(R"("mistral:7b")", R"("hi")", R"("s")", true)},
      {"empty model and empty system prompt stay strings", "", "x", "", "", true,
       expected(R"("")", R"("x")", R"("")", true)},
      {"quotes, backslashes and line breaks escaped", "m", "say \"hi\"\\\nnow\r\t", "a\nb", "",
       false, expected(R"("m")", R"("say \"hi\"\\\nnow\r\t")", R"("a\nb")", false)},
      {"other control characters as lower-case \\u escapes", "m",
       std::string("\x01\x1f\x7f\b\f", 5) + std::string(1, '\0'), "", "", false,
       expected(R"("m")", "\"\\u0001\\u001f\x7f\\b\\f\\u0000\"", R"("")", false)},
      {"UTF-8 written as it is", "m", "\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80 /", "", "", false,
       expected(R"("m")", "\"\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80 /\"", R"("")", false)},
      {"user prompt, a blank line, then the input", "m", "the words", "sys", "Translate:", true,
       expected(R"("m")", R"("Translate:\n\nthe words")", R"("sys")", true)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sent(c.model, c.input, c.system, c.user, c.stream), c.body) << c.name;
}

TEST(OllamaRequest, EverySettingWrittenInItsPlace) {
  ollama::Request request;
  request.model = "m";
  request.prompt = "p";
  request.images = {"aGk=", "eA=="};
  ollama::Options o;
  o.mirostat = 255;
  o.mirostat_eta = 0.1f;
  o.mirostat_tau = 5.0f;
  o.num_ctx = std::numeric_limits<std::uint32_t>::max();
  o.num_gqa = 0;
  o.num_gpu = 1;
  o.num_thread = 8;
  o.repeat_last_n = -1;
  // JSON has no infinity, and the body shows this value written as null.
  o.repeat_penalty = std::numeric_limits<float>::infinity();
  o.temperature = 0.7f;
  o.seed = std::numeric_limits<std::int32_t>::min();
  o.stop = std::vector<std::string>{"\n", "END"};
  o.tfs_z = 1.0f;
  o.num_predict = 128;
  o.top_k = 40;
  o.top_p = 0.9f;
  request.options = o;
  // An absent system prompt is written as null, where an empty one stays "" in the byte-for-byte
  // cases.
  request.system = std::nullopt;
  request.template_text = "{{ .Prompt }}";
  request.context = std::vector<std::int32_t>{1, -2};
  request.format = "json";
  request.keep_alive = "5m";
  request.stream = true;
  EXPECT_EQ(body(request),
            R"({"model":"m","prompt":"p","images":["aGk=","eA=="],"options":{"mirostat":255,)"
            R"("mirostat_eta":0.1,"mirostat_tau":5.0,"num_ctx":4294967295,"num_gqa":0,"num_gpu":1,)"
            R"("num_thread":8,"repeat_last_n":-1,"repeat_penalty":null,"temperature":0.7,)"
            R"("seed":-2147483648,"stop":["\n","END"],"tfs_z":1.0,"num_predict":128,"top_k":40,)"
            R"("top_p":0.9},"system":null,"template":"{{ .Prompt }}","context":[1,-2],)"
            R"("format":"json","keep_alive":"5m","stream":true})");

  // A default Request gives empty strings, an empty images array, null for every optional member
  // and stream false.
  ollama::Request bare;
  EXPECT_EQ(body(bare),
            R"({"model":"","prompt":"","images":[],"options":null,"system":null,"template":null,)"
            R"("context":null,"format":null,"keep_alive":null,"stream":false})");
}

// A given option whose name matches a fixed member takes its value in that member's place:
// temperature 0.1 becomes 0, null num_ctx becomes 8192 and null stop becomes ["a","b"]. Names the
// fixed object lacks (min_p, x) follow top_p in the order given, and in these cases each value's
// text appears in the body as it was given.
TEST(OllamaRequest, GivenOptionsReplaceTheirMemberInPlaceOrFollowTheFixedOnes) {
  ollama::Request request;
  request.model = "m";
  request.options = cast_options();
  request.given_options = {{"min_p", "0.05"},
                           {"temperature", "0"},
                           {"stop", R"(["a","b"])"},
                           {"num_ctx", "8192"},
                           {"x", R"({"k":[1]})"}};
  EXPECT_EQ(body(request),
            R"({"model":"m","prompt":"","images":[],"options":{"mirostat":null,)"
            R"("mirostat_eta":null,"mirostat_tau":null,"num_ctx":8192,"num_gqa":null,)"
            R"("num_gpu":null,"num_thread":null,"repeat_last_n":null,"repeat_penalty":1.5,)"
            R"("temperature":0,"seed":null,"stop":["a","b"],"tfs_z":null,"num_predict":null,)"
            R"("top_k":25,"top_p":0.25,"min_p":0.05,"x":{"k":[1]}},"system":null,)"
            R"("template":null,"context":null,"format":null,"keep_alive":null,"stream":false})");

  // Without the fixed object, the given options alone make it.
  ollama::Request bare;
  // With options left null, the fixed member list is still written in full with nulls, num_ctx
  // takes the given 1, and y is appended.
  bare.given_options = {{"num_ctx", "1"}, {"y", "true"}};
  EXPECT_EQ(body(bare),
            R"({"model":"","prompt":"","images":[],"options":{"mirostat":null,)"
            R"("mirostat_eta":null,"mirostat_tau":null,"num_ctx":1,"num_gqa":null,)"
            R"("num_gpu":null,"num_thread":null,"repeat_last_n":null,"repeat_penalty":null,)"
            R"("temperature":null,"seed":null,"stop":null,"tfs_z":null,"num_predict":null,)"
            R"("top_k":null,"top_p":null,"y":true},"system":null,"template":null,)"
            R"("context":null,"format":null,"keep_alive":null,"stream":false})");
}

// user_text takes the input first and the user prompt second, writing the user prompt, a blank
// line, then the input; an empty user prompt gives the input alone, but an empty input still keeps
// the "\n\n".
TEST(UserText, UserPromptGoesFirst) {
  EXPECT_EQ(user_text("in", ""), "in");
  EXPECT_EQ(user_text("in", "up"), "up\n\nin");
  EXPECT_EQ(user_text("", "up"), "up\n\n");
  EXPECT_EQ(user_text("", ""), "");
}

// The scheme and host come out lower-cased, any port in the base URL gives way to the settings
// port, and the port is left out when it is the scheme's default (80 for http, 443 for https).
// "api/generate" is appended directly to the path, so a path without a final slash runs into it.
TEST(GenerateEndpoint, BaseUrlWithTheSettingsPort) {
  struct Case {
    const char* base;
    std::uint16_t port;
    const char* endpoint;
  };
  const std::vector<Case> cases = {
      {"http://localhost", 11434, "http://localhost:11434/api/generate"},
      {"http://localhost/", 11434, "http://localhost:11434/api/generate"},
      {"http://localhost:8080", 11434, "http://localhost:11434/api/generate"},
      {"http://localhost:8080/", 11434, "http://localhost:11434/api/generate"},
      // A path without a final slash runs straight into "api/generate".
      {"http://localhost/ollama", 11434, "http://localhost:11434/ollamaapi/generate"},
      {"http://localhost/ollama/", 11434, "http://localhost:11434/ollama/api/generate"},
      {"HTTP://LocalHost", 11434, "http://localhost:11434/api/generate"},
      {"http://127.0.0.1", 80, "http://127.0.0.1/api/generate"},
      {"https://example.com:8443", 443, "https://example.com/api/generate"},
      {"https://example.com", 11434, "https://example.com:11434/api/generate"},
      {"http://[::1]", 11434, "http://[::1]:11434/api/generate"},
  };
  for (const Case& c : cases) EXPECT_EQ(generate_endpoint(c.base, c.port), c.endpoint) << c.base;
}

// Bases with no scheme or host, or with a file scheme, fail to parse; the thrown Fatal's text must
// begin with the very reason net::with_port gives, so it is computed here rather than written out.
TEST(GenerateEndpoint, UnusableBaseUrlIsFatal) {
  for (const char* base : {"localhost", "", "localhost:11434", "file:///tmp/x", "/api"}) {
    const auto parsed = net::with_port(base, 11434);
    ASSERT_FALSE(parsed) << base;
    try {
      generate_endpoint(base, 11434);
      ADD_FAILURE() << base << ": no error";
    } catch (const Fatal& e) {
      // The parser's reason, then the key and the value as they were written.
      EXPECT_EQ(std::string(e.what()), parsed.error().message + ": ollama.api_url is \"" + base +
                                           "\" (write it with its scheme and host, such as "
                                           "\"http://127.0.0.1\")")
          << base;
    }
  }
}

}  // namespace
}  // namespace brolt
