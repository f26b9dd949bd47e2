// Defaults and the builder. The scope's environment variable is read on every call of
// defaults(), never cached.

#include "gigachat/config.hpp"

#include <simdjson.h>

#include <cstdlib>
#include <cstring>

namespace gigachat {

GigaChatConfig GigaChatConfig::defaults() {
  GigaChatConfig config;
  const char* env = std::getenv(scope_variable);
  // An unset variable, or one whose bytes are not valid UTF-8, falls back to default_scope_name.
  if (env != nullptr && simdjson::validate_utf8(env, std::strlen(env)))
    config.scope = env;
  else
    config.scope = default_scope_name;
  config.auth_url = default_auth_url;
  config.api_base_url = default_api_base_url;
  return config;
}

GigaChatConfigBuilder& GigaChatConfigBuilder::auth_token(std::string value) {
  auth_token_ = std::move(value);
  return *this;
}

GigaChatConfigBuilder& GigaChatConfigBuilder::scope(std::string value) {
  scope_ = std::move(value);
  return *this;
}

GigaChatConfigBuilder& GigaChatConfigBuilder::auth_url(std::string value) {
  auth_url_ = std::move(value);
  return *this;
}

GigaChatConfigBuilder& GigaChatConfigBuilder::api_base_url(std::string value) {
  api_base_url_ = std::move(value);
  return *this;
}

GigaChatConfig GigaChatConfigBuilder::build() const {
  // Starting from defaults() means the scope variable is read again on every build.
  GigaChatConfig config = GigaChatConfig::defaults();
  // The credential is copied as it stands, so a builder whose credential was never set yields a
  // config without one.
  config.auth_token = auth_token_;
  if (scope_) config.scope = *scope_;
  if (auth_url_) config.auth_url = *auth_url_;
  if (api_base_url_) config.api_base_url = *api_base_url_;
  return config;
}

}  // namespace gigachat
