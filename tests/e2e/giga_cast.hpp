#pragma once
// What the end-to-end tests of the GigaChat back end share: the test credential, the access
// token the token endpoint hands over, and the answers and stream chunks those tests feed it.

#include <nlohmann/json.hpp>

#include <string>

#include "support/server.hpp"

namespace test {

inline const std::string kGigaCredential = "Q3JlZC1uZXQtczNjcjN0";
inline const std::string kGigaAccess = "eyJ-net-access-t0ken";

/// The access token answer of the token endpoint.
inline Script giga_token_reply() {
  return reply(200, {{"Content-Type", "application/json"}},
               R"({"access_token":")" + kGigaAccess + R"(","expires_at":4102444800000})");
}

/// A whole chat answer saying `text`.
inline Script giga_chat_reply(const std::string& text) {
  return reply(200, {{"Content-Type", "application/json"}},
               R"({"choices":[{"message":{"role":"assistant","content":")" + text +
                   R"("},"index":0,"finish_reason":"stop"}],"created":1,"model":"GigaChat:2",)"
                   R"("object":"chat.completion","usage":{"prompt_tokens":1,)"
                   R"("completion_tokens":2,"total_tokens":3}})");
}

/// One GigaChat stream chunk carrying `text`, as an event.
inline std::string giga_event(const std::string& text) {
  return R"(data: {"choices":[{"delta":{"content":)" + nlohmann::json(text).dump() +
         R"(,"role":"assistant"},"index":0}],"created":1,"model":"m","object":"o"})"
         "\n\n";
}
inline const std::string kDone = "data: [DONE]\n\n";

}  // namespace test
