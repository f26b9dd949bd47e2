#pragma once
// A scripted loopback HTTP(S) server for tests. It listens on 127.0.0.1 on a port the OS picks,
// serves one connection at a time in a thread of its own, records each raw request it receives
// (request line, headers and a Content-Length body) and answers each connection with the next
// script in its queue: raw bytes, pauses, then a clean close or an abrupt reset.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace test {

/// One step of an answer.
struct Step {
  enum class Kind { send, pause, close, reset, hang, close_without_notify };
  Kind kind = Kind::send;
  std::string bytes;                  ///< for send
  std::chrono::milliseconds delay{};  ///< for pause
};

/// What the server does on one connection, after it has read the whole request.
struct Script {
  std::vector<Step> steps;  ///< run in order; after the last step the connection is closed
  Script& send(std::string bytes);
  Script& pause(std::chrono::milliseconds delay);
  Script& close();  ///< orderly close (TLS: close_notify, then FIN)
  Script& reset();  ///< abrupt close: RST, no close_notify
  Script& hang();   ///< keep the connection open, sending nothing, until the server goes
  /// Orderly TCP close (FIN) without TLS close_notify, as many servers do; plain: as close().
  Script& close_without_notify();
};

/// A whole answer with Content-Length: "HTTP/1.1 <status> <reason>\r\n", the headers, the body.
Script reply(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers,
             const std::string& body);
/// A chunked answer: the header, then each piece as its own chunk, `gap` between pieces, the last
/// chunk, close.
Script chunked(unsigned status, const std::vector<std::pair<std::string, std::string>>& headers,
               const std::vector<std::string>& pieces,
               std::chrono::milliseconds gap = std::chrono::milliseconds{0});

/// One request as received.
struct Exchange {
  std::string raw;  ///< every byte received: request line, headers, body
  std::string method;
  std::string target;  ///< the request target as sent ("/api/generate")
  std::vector<std::pair<std::string, std::string>> headers;  ///< in order, as sent
  std::string body;
};

enum class Tls { no, yes };

/// The certificate a TLS server presents (all in tests/fixtures/tls).
enum class Cert {
  good,         ///< signed by the test CA for localhost, 127.0.0.1 and ::1
  expired,      ///< signed by the test CA, valid during the year 2000 only
  wrong_host,   ///< signed by the test CA for "wrong.example" only
  self_signed,  ///< for the right names, but signed by itself
};

class ScriptedServer {
 public:
  explicit ScriptedServer(Tls tls = Tls::no);
  /// A TLS server presenting `cert`.
  explicit ScriptedServer(Cert cert);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  /// Queues the answer for the next connection. A connection that finds the queue empty is
  /// closed without an answer.
  void expect(Script script);
  std::uint16_t port() const;
  /// "http://127.0.0.1:PORT" or "https://localhost:PORT" (the certificate names localhost and
  /// 127.0.0.1).
  std::string url() const;
  /// The requests received so far, in order (thread-safe copy).
  std::vector<Exchange> requests() const;
  /// Connections accepted so far (also those that sent nothing).
  std::size_t connections() const;

  /// The throw-away CA that signed the server's certificate (PEM), for SSL_CERT_FILE.
  static std::filesystem::path ca_file();
  /// The folder of the TLS fixtures (CA, certificates, the key).
  static std::filesystem::path fixtures_dir();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace test
