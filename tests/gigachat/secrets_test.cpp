// The credential and the access token never appear in an error text, a debug rendering or a log
// record, on any path: success with the debug log on, refusals, transport failures, bad values.

#include <gtest/gtest.h>

#include "gigachat/chat.hpp"
#include "helpers.hpp"

namespace {

namespace asio = boost::asio;
using namespace gigachat;
using test::ScriptedServer;

// Each secret is searched for by a substring ("CRED-7f3a9c" or "SECRET"), so a partial echo of
// either one also fails the test.
const std::string secret_credential = "CRED-7f3a9c-SECRET";
const std::string secret_token = "TOKEN-e41b2d-SECRET";

struct Outcome {
  std::vector<std::string> texts;  // error messages, debug renderings, stream items
};

// Runs one plain completion. Only on failure does it keep something: both the short message and
// the full debug rendering, because either could carry a secret.
asio::awaitable<void> plain(GigaChatConfig config, Outcome& out) {
  ChatCompletionRequest request;
  request.messages.push_back(ChatMessage{Role::User, "hi"});
  auto r = co_await Client::with_config(config).chat().completion(request);
  if (!r) {
    out.texts.push_back(r.error().message);
    out.texts.push_back(r.error().debug_string());
  }
}

// Keeps the error that refused to open the stream, or the debug rendering of each failed item.
// Good chunks are dropped.
asio::awaitable<void> streamed(GigaChatConfig config, Outcome& out) {
  ChatCompletionRequest request;
  request.messages.push_back(ChatMessage{Role::User, "hi"});
  request.stream = true;
  auto s = co_await Client::with_config(config).chat().completion_stream(request);
  if (!s) {
    out.texts.push_back(s.error().debug_string());
    co_return;
  }
  while (auto item = co_await s->next())
    if (!*item) out.texts.push_back(item->error().debug_string());
}

TEST(Secrets, NeverInErrorsRenderingsOrLogs) {
  const auto token = gc::token_reply(secret_token);
  // One good chunk and then an event that does not decode, so every streamed case that gets this
  // far yields at least one item error to inspect.
  const std::string sse = "data: " + gc::chunk("x") + "\n\ndata: {bad\n\n";
  struct Case {
    const char* name;
    std::vector<test::Script> answers;
    std::string credential = secret_credential;
    bool https = false;
  } cases[] = {
      {"success", {token, test::reply(200, {}, gc::completion_body)}},
      {"success streamed", {token, gc::sse_reply(sse + "data: [DONE]\n\n")}},
      {"token 401",
       {test::reply(401, {}, R"({"code":6,"message":"credentials doesn't match db data"})")}},
      {"token 401 with HTML",
       {test::reply(401, {}, "<h1>" + secret_credential.substr(0, 4) + "</h1>")}},
      {"chat 401", {token, test::reply(401, {}, "{}")}},
      {"chat 500", {token, test::reply(500, {}, "oops")}},
      {"stream ends early", {token, gc::sse_reply(sse)}},
      {"chat connection reset", {token, test::Script{}.reset()}},
      {"credential with CR", {}, secret_credential + "\r"},
      {"credential with LF inside", {}, "CRED-7f3a9c\n-SECRET"},
      {"token with CR LF", {gc::token_reply(secret_token + "\r\nInjected: 1")}},
      {"untrusted TLS", {}, secret_credential, true},
  };
  for (auto& c : cases) {
    std::unique_ptr<ScriptedServer> server =
        std::make_unique<ScriptedServer>(c.https ? test::Tls::yes : test::Tls::no);
    ::unsetenv("SSL_CERT_FILE");  // the TLS case must fail verification
    // Pass 0 runs the plain call on a single io_context and pass 1 runs the streamed call on a
    // pool. The same server gets the case's answers queued again on each pass.
    for (int pass = 0; pass < 2; ++pass) {
      for (auto& a : c.answers) server->expect(a);
      // The capture is built for each pass, so debug logging is on during the call and only that
      // pass's records are checked.
      gc::LogCapture log;
      Outcome out;
      auto config = gc::config_for(*server, c.credential);
      if (pass == 0)
        gc::run_async([&] { return plain(config, out); });
      else
        gc::run_pool([&] { return streamed(config, out); });
      auto all = out.texts;
      for (const auto& l : log.lines()) all.push_back(l);
      for (const auto& text : all) {
        EXPECT_EQ(text.find("CRED-7f3a9c"), std::string::npos) << c.name << ": " << text;
        EXPECT_EQ(text.find("SECRET"), std::string::npos) << c.name << ": " << text;
      }
      // Something was said in every failing case, so the check above had text to look at.
      if (std::string(c.name).rfind("success", 0) != 0) {
        EXPECT_FALSE(out.texts.empty()) << c.name;
      }
    }
  }
}

}  // namespace
