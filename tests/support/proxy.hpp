#pragma once
// A scripted loopback HTTP proxy for tests. It listens on 127.0.0.1 on a port the OS picks,
// records the head of every request it receives, and either carries the traffic (a CONNECT
// tunnel, or an absolute-form request relayed as it is to the host its URL names) or refuses
// every request with a given status.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/server.hpp"

namespace test {

class ScriptedProxy {
 public:
  /// A proxy that carries every request.
  ScriptedProxy();
  /// A proxy that answers every request with `status` (e.g. 403) and closes.
  explicit ScriptedProxy(unsigned refusal_status);
  ~ScriptedProxy();
  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;

  std::uint16_t port() const;
  /// "http://127.0.0.1:PORT".
  std::string url() const;
  /// The request heads received so far, in order (method, target, headers; raw is the head).
  std::vector<Exchange> requests() const;
  /// Connections accepted so far.
  std::size_t connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace test
