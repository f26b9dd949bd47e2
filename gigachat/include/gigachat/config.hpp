#pragma once
// Configuration of a session: the credential, the scope asked for with every token, and the two
// endpoints.

#include <optional>
#include <string>

namespace gigachat {

/// The default token endpoint.
inline constexpr const char* default_auth_url = "https://ngw.devices.sberbank.ru:9443/api/v2/oauth";
/// The default base of the chat paths.
inline constexpr const char* default_api_base_url = "https://gigachat.devices.sberbank.ru/api/v1";
/// The environment variable that names the scope when none is set.
inline constexpr const char* scope_variable = "GIGACHAT_API_SCOPE";
/// The scope used when GIGACHAT_API_SCOPE is unset or not valid UTF-8.
inline constexpr const char* default_scope_name = "GIGACHAT_API_PERS";

/// What a session needs to reach the service. All strings are UTF-8.
struct GigaChatConfig {
  std::optional<std::string>
      auth_token;            ///< sent to the token endpoint as "Authorization: Basic <auth_token>"
  std::string scope;         ///< the API scope asked for with every token
  std::string auth_url;      ///< the complete URL of the token endpoint
  std::string api_base_url;  ///< chat paths are appended to it as they are

  /// The defaults: no credential, the scope from GIGACHAT_API_SCOPE (read now, every time) when
  /// it is set and valid UTF-8, else "GIGACHAT_API_PERS", and the two default URLs.
  static GigaChatConfig defaults();
};

/// Builds a GigaChatConfig: one slot per field, all unset at the start; unset slots take the
/// defaults at build time. Nothing is validated.
class GigaChatConfigBuilder {
 public:
  /// Sets the credential (making it present).
  GigaChatConfigBuilder& auth_token(std::string value);
  /// Sets the scope; GIGACHAT_API_SCOPE is then not used.
  GigaChatConfigBuilder& scope(std::string value);
  /// Sets the token endpoint URL.
  GigaChatConfigBuilder& auth_url(std::string value);
  /// Sets the chat base URL.
  GigaChatConfigBuilder& api_base_url(std::string value);
  /// The configuration; reads GIGACHAT_API_SCOPE on every call. Cannot fail.
  GigaChatConfig build() const;

 private:
  std::optional<std::string> auth_token_, scope_, auth_url_, api_base_url_;
};

}  // namespace gigachat
