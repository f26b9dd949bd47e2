#pragma once
// Test helpers for GigaChat: a configuration aimed at the scripted server, canned answers, a
// capturing log sink and the wire samples.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "gigachat/config.hpp"
#include "gigachat/loggers.hpp"
#include "support/sandbox.hpp"
#include "support/server.hpp"
#include "text/json.hpp"

namespace gc {

inline const char* const credential = "Q1JFRC1zM2NyM3QtY3JlZGVudGlhbA==";
inline const char* const access = "eyJ-access-token-s3cret.part2";

/// A token answer of the service.
inline test::Script token_reply(std::string token = access,
                                std::uint64_t expires_at = 4102444800000ULL) {
  std::string body = R"({"access_token":)";
  text::json::write_string(body, token);
  body += R"(,"expires_at":)" + std::to_string(expires_at) + "}";
  return test::reply(200, {{"Content-Type", "application/json"}}, body);
}

/// A configuration aimed at `server`: token endpoint /api/v2/oauth, chat base /api/v1.
inline gigachat::GigaChatConfig config_for(const test::ScriptedServer& server,
                                           std::string cred = credential) {
  return gigachat::GigaChatConfigBuilder()
      .auth_token(std::move(cred))
      .scope("GIGACHAT_API_PERS")
      .auth_url(server.url() + "/api/v2/oauth")
      .api_base_url(server.url() + "/api/v1")
      .build();
}

/// A plain completion answer.
inline const std::string completion_body =
    R"({"choices":[{"message":{"content":"Hello.","role":"assistant"},"index":0,)"
    R"("finish_reason":"stop"}],"created":1768996171,"model":"GigaChat:2.0.28.2",)"
    R"("object":"chat.completion","usage":{"prompt_tokens":17,"completion_tokens":3,)"
    R"("total_tokens":20,"precached_prompt_tokens":2}})";

/// A chunk whose delta says `content`.
inline std::string chunk(const std::string& content) {
  std::string quoted;
  text::json::write_string(quoted, content);
  return R"({"choices":[{"delta":{"content":)" + quoted +
         R"(,"role":"assistant"},"index":0}],"created":1,"model":"m","object":"chat.completion"})";
}

/// An event-stream answer with `body` sent whole.
inline test::Script sse_reply(const std::string& body, std::string type = "text/event-stream") {
  return test::chunked(200, {{"Content-Type", std::move(type)}}, {body});
}

/// Records every log record of the library's two targets as "level target: message", with
/// debug level on, for as long as it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) {
    for (std::string_view target : gigachat::logger_names) {
      const std::string name(target);
      auto logger = spdlog::get(name);
      if (!logger) {
        logger = std::make_shared<spdlog::logger>(name);
        spdlog::register_logger(logger);
      }
      logger->sinks().push_back(sink_);
      logger->set_level(spdlog::level::debug);
    }
  }
  ~LogCapture() {
    for (std::string_view target : gigachat::logger_names) {
      if (auto logger = spdlog::get(std::string(target))) {
        auto& sinks = logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger->set_level(spdlog::level::info);
      }
    }
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->records_mutex);
    return sink_->records;
  }
  /// Waits (at most ~10 s) until a record equal to `line` arrives.
  bool wait_for(const std::string& line) const {
    for (int i = 0; i < 1000; ++i) {
      for (const auto& l : lines())
        if (l == line) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex records_mutex;
    std::vector<std::string> records;
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::string line(spdlog::level::to_string_view(msg.level).data(),
                       spdlog::level::to_string_view(msg.level).size());
      line += ' ';
      line.append(msg.logger_name.data(), msg.logger_name.size());
      line += ": ";
      line.append(msg.payload.data(), msg.payload.size());
      std::lock_guard lock(records_mutex);
      records.push_back(std::move(line));
    }
    void flush_() override {}
  };
  std::shared_ptr<Sink> sink_;
};

/// The GigaChat wire samples.
inline const nlohmann::json& vectors() {
  static const nlohmann::json v = [] {
    std::ifstream in(test::vector_path("gigachat.json"));
    return nlohmann::json::parse(in);
  }();
  return v;
}

/// Trusts the scripted server's throw-away CA for every TLS connection made from now on.
inline void trust_test_ca() {
  ::setenv("SSL_CERT_FILE", test::ScriptedServer::ca_file().c_str(), 1);
}

}  // namespace gc
